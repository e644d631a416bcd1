#pragma once

#include <optional>
#include <vector>

#include "core/autostart/item.h"
#include "core/signature/signature.h"

namespace brisklet::autostart {

// One optional verdict per item, in item order. Each distinct program (by its exact text: file
// names here tell letter case apart) is checked once, on the shared pool; items without a program,
// or whose program was not checked, get none; nor do items whose command cannot be read for
// certain (`unsure`), whose program may not be what they run.
std::vector<std::optional<signature::Signature>> check_item_signatures(const std::vector<AutostartItem>& items,
                                                                       signature::TrustProvider& provider);
// With this machine's provider, made for this batch.
std::vector<std::optional<signature::Signature>> check_item_signatures(const std::vector<AutostartItem>& items);

}  // namespace brisklet::autostart
