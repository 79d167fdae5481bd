#include "platform/GSettingsBooleanWatch.h"

// GLib names a struct member "signals", which Qt defines as a keyword wherever its headers came first.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace quillby {

struct GSettingsBooleanWatch::State {
    GSettings *settings = nullptr;
    std::string key;
    gulong handler = 0;
    std::function<void(bool)> changed;
};

std::unique_ptr<GSettingsBooleanWatch> GSettingsBooleanWatch::create(const std::string &schemaId, const std::string &key,
                                                                     std::function<void(bool)> changed)
{
    // g_settings_new aborts the process for a schema that is not installed: look it up first.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) {
        return nullptr;
    }
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE);
    if (!schema) {
        return nullptr;
    }
    bool isBoolean = false;
    if (g_settings_schema_has_key(schema, key.c_str())) {
        GSettingsSchemaKey *schemaKey = g_settings_schema_get_key(schema, key.c_str());
        isBoolean = g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(schemaKey);
    }
    if (!isBoolean) {
        g_settings_schema_unref(schema);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    state->key = key;
    state->changed = std::move(changed);
    // The value is read once before the signal is connected: some backends report changes
    // only of keys that were read.
    (void)g_settings_get_boolean(state->settings, key.c_str());
    const std::string signal = "changed::" + key;
    state->handler = g_signal_connect(
        state->settings, signal.c_str(),
        G_CALLBACK(+[](GSettings *settings, const gchar *changedKey, gpointer data) {
            auto *self = static_cast<State *>(data);
            if (self->changed) {
                self->changed(g_settings_get_boolean(settings, changedKey) != FALSE);
            }
        }),
        state.get());
    return std::unique_ptr<GSettingsBooleanWatch>(new GSettingsBooleanWatch(std::move(state)));
}

GSettingsBooleanWatch::GSettingsBooleanWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

GSettingsBooleanWatch::~GSettingsBooleanWatch()
{
    g_signal_handler_disconnect(state_->settings, state_->handler);
    g_object_unref(state_->settings);
}

bool GSettingsBooleanWatch::value() const
{
    return g_settings_get_boolean(state_->settings, state_->key.c_str()) != FALSE;
}

} // namespace quillby
