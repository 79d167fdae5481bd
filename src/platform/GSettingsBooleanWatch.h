#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillby {

// One boolean key of an installed GSettings schema, read now and followed while it changes.
// Changes arrive through the GLib main context of the thread that created the watch (Qt's event
// loop runs it on Linux). Main thread only. Kept free of Qt so that GLib's headers and Qt's
// keywords never meet in one file.
class GSettingsBooleanWatch {
public:
    // Absent when the schema is not installed or has no boolean `key`.
    static std::unique_ptr<GSettingsBooleanWatch> create(const std::string &schema, const std::string &key,
                                                         std::function<void(bool)> changed);
    ~GSettingsBooleanWatch();
    GSettingsBooleanWatch(const GSettingsBooleanWatch &) = delete;
    GSettingsBooleanWatch &operator=(const GSettingsBooleanWatch &) = delete;

    bool value() const;

private:
    struct State;
    explicit GSettingsBooleanWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace quillby
