/*
 * Builds and renders Message, an error key with named text parameters. The with methods add
 * parameters in chains, and display, debug and to_json render the same data in three forms.
 * from_json reads the JSON form back and turns anything else into "error.unknown". Since params_
 * is a std::map, every rendering lists parameters in name order.
 */
#include "core/message.h"

#include "base/text.h"

namespace brisklet {

namespace {

void quote_into(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u{" + lower_hex(std::span(&c, 1)) + '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

// The lvalue form returns a reference so a named message can chain. The rvalue forms move the
// message out of a chain on a temporary. A repeated name replaces the earlier value.
Message& Message::with(std::string_view name, std::string_view value) & {
    params_.insert_or_assign(std::string(name), std::string(value));
    return *this;
}

Message&& Message::with(std::string_view name, std::string_view value) && {
    params_.insert_or_assign(std::string(name), std::string(value));
    return std::move(*this);
}

Message&& Message::with_value(std::string_view name, std::string&& value) && {
    params_.insert_or_assign(std::string(name), std::move(value));
    return std::move(*this);
}

const std::string* Message::param(std::string_view name) const {
    auto it = params_.find(std::string(name));
    return it == params_.end() ? nullptr : &it->second;
}

std::string Message::display() const {
    std::string out = key_;
    for (const auto& [name, value] : params_) {
        out += ' ';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::string Message::debug() const {
    std::string out = "Message { key: ";
    quote_into(out, key_);
    out += ", params: {";
    bool first = true;
    for (const auto& [name, value] : params_) {
        out += first ? " " : ", ";
        first = false;
        quote_into(out, name);
        out += ": ";
        quote_into(out, value);
    }
    // With no params, the output ends "params: {} }".
    out += first ? "} }" : " } }";
    return out;
}

Json Message::to_json() const {
    Json out = Json::object();
    out["key"] = key_;
    if (!params_.empty()) {
        Json params = Json::object();
        for (const auto& [name, value] : params_) params[name] = value;
        out["params"] = std::move(params);
    }
    return out;
}

Message Message::from_json(const Json& value) {
    if (value.is_object()) {
        auto key = value.find("key");
        if (key != value.end() && key->is_string()) {
            Message m(key->get<std::string>());
            auto params = value.find("params");
            if (params != value.end() && params->is_object()) {
                for (const auto& [name, v] : params->items())
                    m.with(name, v.is_string() ? v.get<std::string>() : v.dump());
            }
            return m;
        }
    }
    // A string value is kept as is, and any other value is dumped, so 42 gives detail "42".
    return Message("error.unknown").with_value("detail", value.is_string() ? value.get<std::string>() : value.dump());
}

Json message_to_invoke_error(Message message) { return message.to_json(); }

Message bad_args(std::string_view method, const Message& read_error) {
    std::string detail;
    // The reader's own description is reused when it has one, and the full display text is used
    // otherwise.
    if (const auto* d = read_error.param("detail"))
        detail = *d;
    else
        detail = read_error.display();
    return Message("error.module.bad_args").with("method", method).with_value("detail", std::move(detail));
}

}  // namespace brisklet
