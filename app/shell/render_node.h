#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

namespace brisklet::shell {

// Whether the folder of DRM devices holds a render node ("renderD128", ...): the device through
// which a GPU draws for programs. Without one, GL is Mesa's software rasteriser. A missing or
// unreadable folder counts as none.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

// The answer of has_render_node, looked for once on a thread of its own so that the loop never
// waits on the device folder; unknown until that thread has answered.
class RenderNodeProbe {
public:
    enum class Answer { unknown, present, absent };

    // Starts the look; when no thread can be started the answer stays unknown.
    void start(std::filesystem::path dri_folder = "/dev/dri");
    Answer answer() const { return answer_->load(); }

private:
    std::shared_ptr<std::atomic<Answer>> answer_ = std::make_shared<std::atomic<Answer>>(Answer::unknown);
};

}  // namespace brisklet::shell
