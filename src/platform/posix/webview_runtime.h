#pragma once
// The window library (WebKitGTK 4.1, else 4.0, with GTK 3, GLib and
// JavaScriptCore),
// loaded at run time, and owners for the objects it hands out.
//
// Casts between GObject types are plain casts: a checked cast would call
// into GObject, which is not linked.
#define G_DISABLE_CAST_CHECKS 1
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/result.h"

namespace platform {

// WebKitGTK is loaded when a window is asked for, not linked: test mode then
// starts without loading and relocating some 170 libraries, and a machine
// without WebKitGTK still runs it. Each function the window calls is a
// pointer of that function's own type, named as the function, so the calls
// read as ordinary calls, and GLib's macros (g_signal_connect,
// G_IO_ERROR, ...) reach the pointers too. Being variables, the names hide
// the functions the headers declare inside namespace platform: a call
// missing from this list fails to link instead of slipping through to a
// library that is not there.

// clang-format off
#define HM2_WINDOW_FUNCTIONS(X) \
    X(g_error_free) \
    X(g_error_new) \
    X(g_filename_from_uri) \
    X(g_free) \
    X(g_getenv) \
    X(g_idle_add) \
    X(g_idle_add_full) \
    X(g_io_error_quark) \
    X(g_memory_input_stream_new_from_data) \
    X(g_object_new) \
    X(g_object_ref) \
    X(g_object_unref) \
    X(g_set_application_name) \
    X(g_set_prgname) \
    X(g_signal_connect_data) \
    X(g_signal_handlers_disconnect_matched) \
    X(g_signal_stop_emission_by_name) \
    X(g_source_remove) \
    X(g_strfreev) \
    X(gdk_atom_intern_static_string) \
    X(gdk_drag_context_list_targets) \
    X(gdk_drag_status) \
    X(gdk_pixbuf_new_from_data) \
    X(gtk_css_provider_load_from_data) \
    X(gtk_css_provider_new) \
    X(gtk_drag_finish) \
    X(gtk_drag_get_data) \
    X(gtk_container_add) \
    X(gtk_init_check) \
    X(gtk_main) \
    X(gtk_main_quit) \
    X(gtk_selection_data_get_uris) \
    X(gtk_style_context_add_provider) \
    X(gtk_widget_destroy) \
    X(gtk_widget_get_style_context) \
    X(gtk_widget_grab_focus) \
    X(gtk_widget_set_size_request) \
    X(gtk_widget_show_all) \
    X(gtk_window_new) \
    X(gtk_window_present) \
    X(gtk_window_set_default_size) \
    X(gtk_window_set_icon) \
    X(gtk_window_set_position) \
    X(gtk_window_set_resizable) \
    X(gtk_window_set_title) \
    X(jsc_context_clear_exception) \
    X(jsc_context_get_exception) \
    X(jsc_value_get_context) \
    X(jsc_value_is_string) \
    X(jsc_value_new_from_json) \
    X(jsc_value_to_json) \
    X(jsc_value_to_string) \
    X(webkit_navigation_action_get_request) \
    X(webkit_navigation_policy_decision_get_navigation_action) \
    X(webkit_policy_decision_ignore) \
    X(webkit_script_message_reply_ref) \
    X(webkit_script_message_reply_return_error_message) \
    X(webkit_script_message_reply_return_value) \
    X(webkit_script_message_reply_unref) \
    X(webkit_security_manager_register_uri_scheme_as_secure) \
    X(webkit_settings_new) \
    X(webkit_settings_set_enable_developer_extras) \
    X(webkit_settings_set_enable_write_console_messages_to_stdout) \
    X(webkit_settings_set_javascript_can_open_windows_automatically) \
    X(webkit_uri_request_get_uri) \
    X(webkit_uri_scheme_request_finish) \
    X(webkit_uri_scheme_request_finish_error) \
    X(webkit_uri_scheme_request_get_path) \
    X(webkit_user_content_manager_add_script) \
    X(webkit_user_content_manager_new) \
    X(webkit_user_content_manager_register_script_message_handler_with_reply) \
    X(webkit_user_script_new) \
    X(webkit_user_script_unref) \
    X(webkit_web_context_get_security_manager) \
    X(webkit_web_context_new_ephemeral) \
    X(webkit_web_context_register_uri_scheme) \
    X(webkit_web_view_evaluate_javascript) \
    X(webkit_web_view_get_type) \
    X(webkit_web_view_load_uri) \
    X(webkit_web_view_set_background_color)
// clang-format on

#define HM2_DECLARE(name) extern decltype(&::name) name;
HM2_WINDOW_FUNCTIONS(HM2_DECLARE)
#undef HM2_DECLARE

// Loads the library and fills every pointer, once per process; the library
// stays loaded until the process ends (GTK cannot be unloaded).
Result<void> load_window_functions();

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace platform
