#include "platform/shell/shell.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/log.h"
#include "platform/shell/outbox.h"

namespace vardel::shell {
namespace {

// The message window of a start that cannot go on, while it is shown; main thread only.
GtkWidget* shown_failure = nullptr;

// The extension strings of the graphics devices the system's EGL lists; none when it cannot list
// them, and then the engine's own choice of drawing stands.
std::optional<std::vector<std::string>> egl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !std::strstr(client, "EGL_EXT_device_enumeration") ||
      !std::strstr(client, "EGL_EXT_device_query"))
    return std::nullopt;
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLint count = 0;
  if (!query_devices || !query_string || !query_devices(0, nullptr, &count)) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(std::max(count, 0)));
  if (count > 0 && !query_devices(count, devices.data(), &count)) return std::nullopt;
  devices.resize(static_cast<size_t>(std::max(count, 0)));
  std::vector<std::string> out;
  for (EGLDeviceEXT device : devices) {
    const char* extensions = query_string(device, EGL_EXTENSIONS);
    out.emplace_back(extensions ? extensions : "");
  }
  return out;
}

// Answers a scheme request. The body is handed over by length (binary-safe); Content-Type
// travels in the header block, where WebKit honours it once custom headers are set.
void finish(WebKitURISchemeRequest* req, int status, std::string_view content_type,
            std::string body, const std::string* csp = nullptr) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const char* phrase = reason_phrase(status);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status),
                                        phrase ? phrase : "Internal Server Error");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_error(WebKitURISchemeRequest* req, int status, const std::string& text) {
  finish(req, status, "text/plain; charset=utf-8", text);
}

void finish_reply(WebKitURISchemeRequest* req, Result<Reply> r) {
  if (!r) return finish_error(req, 400, r.error());
  if (auto* b = std::get_if<Bytes>(&r.value()))
    return finish(req, 200, "application/octet-stream", std::move(b->data));
  finish(req, 200, "application/json", reply_json_text(r.value()));
}

std::string js_string(const std::string& s) {
  return dump_json(json(s));
}

}  // namespace

struct Shell::Impl {
  ShellConfig config;
  std::vector<Plugin> plugins;
  std::map<std::pair<std::string, std::string>, PluginHandler> plugin_commands;
  std::optional<AccessList> acl;
  std::function<Dispatcher*()> dispatcher;
  std::weak_ptr<Impl> self;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // The last button press on the page, which a window drag starts from.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  // Whether other windows cover the whole window, as the page was last told.
  bool covered = false;
  // The page's address, and what to do when its process ends (main thread only).
  std::string start_url;
  std::function<void()> page_gone;
  PageRestarts restarts;

  void on_scheme_request(WebKitURISchemeRequest* req);
  void serve_asset(WebKitURISchemeRequest* req, std::string_view path);
  void handle_call(WebKitURISchemeRequest* req, std::string path, GBytes* body,
                   std::map<std::string, std::string> headers, std::string content_type);
  // The page's channels, their events on the way to the view.
  std::shared_ptr<PageChannels> channels;
  // A channel that a call of `page` opens.
  Result<std::shared_ptr<Channel>> open_channel(const json& ref, uint64_t page);
  void dispatch_url(const std::string& uri);
  bool present(const std::string& startup_id);
  void tell_covered();
  // Loads the page; `restarted` tells it that it comes back after its process ended.
  void load_page(bool restarted);
  void on_page_process_ended(WebKitWebProcessTerminationReason reason);
  void ask_after_restarts();

  // The pieces that run() puts together, in this order.
  void add_window_commands();
  void make_context();
  void make_view();
  void make_window(const WindowConfig& wc);
};

void Shell::Impl::tell_covered() {
  std::string script = std::string("window.__vardelWindowCovered=") + (covered ? "true" : "false") +
                       ";window.dispatchEvent(new Event('vardel-window-visibility'))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<std::shared_ptr<Channel>> Shell::Impl::open_channel(const json& ref, uint64_t page) {
  auto id = parse_channel_ref(ref);
  if (!id) return invalid_type(ref, "a channel");
  return channels->open(*id, page);
}

void Shell::Impl::load_page(bool restarted) {
  std::string url = start_url;
  if (restarted) url += "?" + std::string(kRestartedQuery);
  webkit_web_view_load_uri(view, url.c_str());
}

// The page's process ended (it crashed, or the system ended it): the window would keep its
// last picture and answer nothing. What belonged to that page goes, and the page is loaded
// again; the learner's data lives on this side and loses nothing.
void Shell::Impl::on_page_process_ended(WebKitWebProcessTerminationReason reason) {
  if (!window) return;  // the window is closing
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended by the engine";
  log_warning(std::string("the page's process ended (") + why + ")");
  channels->page_gone();
  if (page_gone) page_gone();
  if (restarts.ended(PageRestarts::Clock::now()))
    load_page(true);
  else
    ask_after_restarts();
}

// The page's process keeps ending: the window asks instead of loading the page once more.
void Shell::Impl::ask_after_restarts() {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", "A janela do Vardel parou várias vezes seguidas.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Nada do que foi salvo se perdeu. Tente abrir a janela de novo ou feche o Vardel e abra-o "
      "mais tarde.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Fechar o Vardel", GTK_RESPONSE_CLOSE,
                         "Tentar de novo", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vardel");
  // Any answer but trying again closes the app: its window shows nothing that still works.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* s = static_cast<Impl*>(data);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (!s->window) return;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       s->restarts.reset();
                       s->load_page(true);
                     } else {
                       gtk_window_close(GTK_WINDOW(s->window));
                     }
                   }),
                   this);
  gtk_widget_show_all(dialog);
}

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* req) {
  std::string path =
      webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
  bool is_call = path.starts_with(kIpcPrefix) || path.starts_with(kPluginPrefix);
  static bool first_request = true;
  if (std::exchange(first_request, false)) log_startup_step("the page's first request");
  if (!is_call) return serve_asset(req, path);

  // The key comes first: a call without it learns nothing and reaches nothing.
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* key = h ? soup_message_headers_get_one(h, kKeyHeader) : nullptr;
  if (!key_matches(config.invoke_key, key ? key : ""))
    return finish_error(req, 403, "invoke key refused");
  if (webkit_uri_scheme_request_get_web_view(req) != view)
    return finish_error(req, 403, "unknown web view");
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!method || std::string_view(method) != "POST")
    return finish_error(req, 405, "commands are POSTed");

  std::map<std::string, std::string> headers;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        std::string n = name;
        for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
        if (n == kKeyHeader) return;  // the key never reaches a command
        (*static_cast<std::map<std::string, std::string>*>(data))[n] = value;
      },
      &headers);
  std::string content_type = headers.contains("content-type") ? headers["content-type"] : "";

  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  if (!body) return handle_call(req, path, nullptr, std::move(headers), content_type);
  // Bodies may be tens of megabytes: read them without blocking the loop.
  struct Pending {
    Shell::Impl* shell;
    WebKitURISchemeRequest* req;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string content_type;
    GOutputStream* out;
  };
  auto* p = new Pending{this,         WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req)),
                        path,         std::move(headers),
                        content_type, g_memory_output_stream_new_resizable()};
  g_output_stream_splice_async(
      p->out, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* err = nullptr;
        gssize n = g_output_stream_splice_finish(G_OUTPUT_STREAM(src), res, &err);
        if (n < 0) {
          finish_error(p->req, 400, std::string("request body could not be read: ") + err->message);
          g_error_free(err);
        } else {
          GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(p->out));
          p->shell->handle_call(p->req, p->path, bytes, std::move(p->headers), p->content_type);
        }
        g_object_unref(p->out);
        g_object_unref(p->req);
        delete p;
      },
      p);
  g_object_unref(body);
}

void Shell::Impl::serve_asset(WebKitURISchemeRequest* req, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = find_asset(config.assets, path);
  if (!asset) return finish_error(req, 404, "not found");
  auto bytes = decompress_asset(*asset);
  if (!bytes) return finish_error(req, 500, bytes.error());
  bool page = path.ends_with(".html");
  bool script = path.ends_with(".js") || path.ends_with(".mjs");
  // The policy goes with the page and with scripts, so workers run under it too.
  finish(req, 200, mime_type(path), std::move(bytes).value(),
         page || script ? &content_security_policy() : nullptr);
}

void Shell::Impl::handle_call(WebKitURISchemeRequest* req, std::string path, GBytes* body,
                              std::map<std::string, std::string> headers,
                              std::string content_type) {
  Call call;
  std::string raw;
  if (body) {
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &n));
    raw.assign(data ? data : "", n);
    g_bytes_unref(body);
  }
  bool is_json = content_type.empty() || content_type.starts_with("application/json");
  std::string name;
  if (is_json) {
    auto args = parse_call_args(raw);
    if (!args) return finish_error(req, 400, args.error());
    call.args = std::move(args->value);
    call.repeated = std::move(args->repeated);
  } else {
    call.body = std::move(raw);
    call.headers = std::move(headers);
  }
  // Its channels belong to the page that sent it, even when the command opens them after that
  // page has gone.
  call.open_channel = [this, page = channels->page()](const json& v) {
    return open_channel(v, page);
  };

  WebKitURISchemeRequest* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  auto respond = [held, shell = self.lock()](Result<Reply> r) {
    auto shared = std::make_shared<Result<Reply>>(std::move(r));
    post_main([held, shared, shell] {
      // Events sent before the answer reach the page before it, as they did one by one.
      if (shell) shell->channels->deliver_waiting();
      // The answer to a page whose process has ended goes nowhere: the engine stopped the
      // request with its page and drops what finishes it.
      finish_reply(held, std::move(*shared));
      g_object_unref(held);
    });
  };

  if (path.starts_with(kIpcPrefix)) {
    name = path.substr(kIpcPrefix.size());
    call.command = name;
    Dispatcher* d = dispatcher ? dispatcher() : nullptr;
    if (!d || !d->dispatch(std::move(call), respond)) respond(error(unknown_command_text(name)));
    return;
  }
  std::string rest = path.substr(kPluginPrefix.size());
  size_t slash = rest.find('/');
  std::string plugin = rest.substr(0, slash);
  std::string command = slash == std::string::npos ? "" : rest.substr(slash + 1);
  call.command = plugin + "." + command;
  if (auto allowed = acl->check(plugin, command); !allowed) return respond(allowed.take_error());
  auto it = plugin_commands.find({plugin, command});
  if (it == plugin_commands.end()) return respond(error(unknown_command_text(call.command)));
  it->second(call, respond);
}

void Shell::Impl::dispatch_url(const std::string& uri) {
  // Links the page lets go of open in the desktop's browser, by the same rules as open_url.
  Dispatcher* d = dispatcher ? dispatcher() : nullptr;
  if (!d) return;
  Call call;
  call.command = "open_url";
  call.args = json{{"url", uri}};
  d->dispatch(std::move(call), [](Result<Reply>) {});
}

namespace {

bool own_origin(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<Shell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never leave the app, never open a second view. A user's https link opens outside.
  if (uri && std::string_view(uri).starts_with("https://") &&
      webkit_navigation_action_is_user_gesture(action))
    shell->dispatch_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Keep editing entries only: no reload, navigation, link or inspector entries.
  static const std::set<WebKitContextMenuAction> keep = {WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                         WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                                         WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                                         WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                                                         WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
                                                         WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
                                                         WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
                                                         WEBKIT_CONTEXT_MENU_ACTION_UNICODE};
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!keep.contains(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* shell = static_cast<Shell::Impl*>(data);
  shell->last_press = {ev->button, ev->x_root, ev->y_root, ev->time};
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vardel");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The default window icon: 32 by 32 RGBA pixels (4096 bytes), the mark drawn as a green V on
// a dark rounded square.
GdkPixbuf* window_icon() {
  constexpr int kSize = 32;
  auto* pixels = static_cast<guchar*>(g_malloc(kSize * kSize * 4));
  auto near_segment = [](double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return ex * ex + ey * ey <= 2.25;  // a stroke 3 pixels wide
  };
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      guchar* p = pixels + (y * kSize + x) * 4;
      double cx = x + 0.5, cy = y + 0.5;
      // Rounded corners of radius 8.
      double qx = std::max(std::abs(cx - 16.0) - 8.0, 0.0),
             qy = std::max(std::abs(cy - 16.0) - 8.0, 0.0);
      bool inside = qx * qx + qy * qy <= 64.0;
      bool stroke = near_segment(cx, cy, 8, 9, 16, 24) || near_segment(cx, cy, 16, 24, 24, 9);
      p[0] = stroke ? 0x5f : 0x14;
      p[1] = stroke ? 0xc7 : 0x14;
      p[2] = stroke ? 0x9a : 0x16;
      p[3] = inside ? 0xff : 0x00;
    }
  return gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4,
      [](guchar* data, gpointer) { g_free(data); }, nullptr);
}

// The resize edges that the decorations keep, in the page's colours rather than the theme's
// light frame (without a compositor they are a solid border of a few pixels); and the page's
// background under the view, so that growing the window never flashes light.
void style_frame(GtkWindow* win) {
  static constexpr char kCss[] =
      "window.vardel { background-color: #0c0c0d; }"
      "window.vardel decoration { border-radius: 0; }"
      "window.vardel.solid-csd decoration { background-color: #08080a; border-color: #222225;"
      " box-shadow: none; }";
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(win)),
                                            GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(win)), "vardel");
}

const std::set<std::string> kReservedPlugins = {"app", "window", "event", "path", "core"};

}  // namespace

Shell::Shell(ShellConfig config) : impl_(std::make_shared<Impl>()) {
  impl_->config = std::move(config);
  impl_->self = impl_;
  // A channel may outlive the shell (a stream still sending at exit): its batches then go
  // nowhere.
  impl_->channels = PageChannels::create(
      [shell = std::weak_ptr<Impl>(impl_)](uint64_t channel, const ChannelOutbox::Batch& batch) {
        auto impl = shell.lock();
        if (!impl || !impl->view) return;
        std::string script = delivery_script(channel, batch);
        webkit_web_view_evaluate_javascript(impl->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      });
}

void Shell::set_assets(std::span<const Asset> assets) {
  impl_->config.assets = assets;
}

Result<void> Shell::register_plugin(Plugin plugin) {
  if (kReservedPlugins.contains(plugin.name))
    return errorf("plugin name `{}` is reserved", plugin.name);
  for (const auto& p : impl_->plugins)
    if (p.name == plugin.name) return errorf("plugin `{}` is already registered", plugin.name);
  for (auto& [cmd, handler] : plugin.commands) impl_->plugin_commands[{plugin.name, cmd}] = handler;
  impl_->plugins.push_back(std::move(plugin));
  return ok();
}

// The shell's own commands: the application's name and version, and the frameless window's
// controls.
void Shell::Impl::add_window_commands() {
  Impl* self = this;
  // On the window's thread, where GTK may be called.
  auto add = [self](std::string plugin, std::string cmd, CommandBody body) {
    self->plugin_commands[{std::move(plugin), std::move(cmd)}] =
        plugin_command(nullptr, std::move(body));
  };
  auto window = [self] { return GTK_WINDOW(self->window); };
  add("app", "version", [](Args&) -> Result<Reply> { return Reply(json(VARDEL_VERSION)); });
  add("app", "name", [](Args&) -> Result<Reply> { return Reply(json("Vardel")); });
  add("window", "is_maximized", [window](Args&) -> Result<Reply> {
    return Reply(json(static_cast<bool>(gtk_window_is_maximized(window()))));
  });
  add("window", "minimize", [window](Args&) -> Result<Reply> {
    gtk_window_iconify(window());
    return Reply(json(nullptr));
  });
  add("window", "toggle_maximize", [window](Args&) -> Result<Reply> {
    if (gtk_window_is_maximized(window()))
      gtk_window_unmaximize(window());
    else
      gtk_window_maximize(window());
    return Reply(json(nullptr));
  });
  add("window", "close", [window](Args&) -> Result<Reply> {
    // After the answer is on its way: closing ends the loop and the process.
    post_main([window] { gtk_window_close(window()); });
    return Reply(json(nullptr));
  });
  add("window", "start_dragging", [self, window](Args&) -> Result<Reply> {
    const auto& p = self->last_press;
    if (p.button == 0) return error("no pointer press to drag from");
    gtk_window_begin_move_drag(window(), static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                               static_cast<gint>(p.y_root), p.time);
    return Reply(json(nullptr));
  });
}

// The web context: the page's storage folders, its languages, the app's URI scheme and, for
// test runs, WebDriver automation.
void Shell::Impl::make_context() {
  Impl* self = this;
  // The data folder keeps the page's storage across runs.
  std::string data_dir = (config.data_dir / "webview").string();
  std::string cache_dir = (config.data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page's navigator.language follows the desktop's locale ("pt_BR" becomes "pt-BR").
  const gchar* const* langs = g_get_language_names();
  std::vector<std::string> tags;
  for (int i = 0; langs[i]; ++i) {
    std::string tag = langs[i];
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    tags.push_back(tag);
  }
  std::vector<const gchar*> preferred;
  for (const auto& t : tags) preferred.push_back(t.c_str());
  preferred.push_back(nullptr);
  if (!tags.empty()) webkit_web_context_set_preferred_languages(context, preferred.data());

  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* req, gpointer data) {
        static_cast<Impl*>(data)->on_scheme_request(req);
      },
      self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  if (config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), self);
  }
}

// The one web view: the invoke key's bootstrap script, locked-down settings, and the handlers
// that keep the page inside the app.
void Shell::Impl::make_view() {
  Impl* self = this;
  // The invoke key reaches the page's own top frame only.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bootstrap =
      "Object.defineProperty(window,'__VARDEL_IPC__',{value:Object.freeze({key:" +
      js_string(config.invoke_key) + ",ipc:" + js_string(std::string(kIpcPrefix)) +
      ",plugin:" + js_string(std::string(kPluginPrefix)) + "})});";
  std::string allow = std::string(kOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
      config.automation ? TRUE : FALSE, nullptr);
  // Without a GPU the engine's compositor is Mesa's software rasteriser, and every change of the
  // mascot's canvas (15 a second) made it compose the whole window again: 69% of a core at rest on
  // the home screen under Xvfb, 22% when it composes only the damaged part. Drawing with no
  // accelerated compositing at all costs less still (13%), but so drawn the window tests hung on
  // a page's picture after a resize. With a GPU, composing the whole window is cheap: the default
  // stays.
  if (auto devices = egl_devices(); devices && renders_only_in_software(*devices)) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (std::string_view(webkit_feature_get_identifier(feature)) ==
          "UseDamagingInformationForCompositing")
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "user-content-manager",
      content, "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  GdkRGBA background = {0x0c / 255.0, 0x0c / 255.0, 0x0d / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), self);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), self);
  // The page draws its own tooltips. The engine's native ones follow only the pointer's motion, so
  // they outlive the element they name and cover menus; the query is stopped before the view's own
  // handler can answer it.
  g_signal_connect(view, "query-tooltip",
                   G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
                     g_signal_stop_emission_by_name(widget, "query-tooltip");
                     return FALSE;
                   }),
                   nullptr);
  // A page loaded while the window is covered starts out knowing it.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* s = static_cast<Impl*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && s->covered) s->tell_covered();
                   }),
                   self);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<Impl*>(data)->on_page_process_ended(reason);
      }),
      self);
  // A close asked of the view (a WebDriver session ending) closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(static_cast<Impl*>(data)->window));
                   }),
                   self);
}

// The frameless top-level window around the view.
void Shell::Impl::make_window(const WindowConfig& wc) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_role(win, wc.label.c_str());
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(win, icon);
  g_object_unref(icon);
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The page's top bar is the title bar. A custom title bar that is never shown keeps GTK's
  // client-side decorations, and with them the resize edges, without the theme's light bar.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(win, bar);
  style_frame(win);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Nothing still queued on the loop may reach the window once it is gone.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Impl*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // The engine hides the page while the window is minimised, but not while other windows cover
  // it whole (where the display server says so: without a compositor): the page hears of that
  // from here, and stops what it animates.
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventVisibility* event, gpointer data) {
                     auto* s = static_cast<Impl*>(data);
                     bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
                     if (covered != s->covered) {
                       s->covered = covered;
                       s->tell_covered();
                     }
                     return FALSE;
                   }),
                   this);
}

bool Shell::Impl::present(const std::string& startup_id) {
  // A start that cannot go on shows only the message that says why, from a loop of its own that
  // also runs this: that message comes forward. Otherwise only a window the start has shown
  // does; before that it holds no page.
  GtkWidget* shown = shown_failure;
  if (!shown && window && gtk_widget_get_visible(window)) shown = window;
  if (!shown) return false;
  // The id carries the launch's time and lets the desktop give this window the focus that the
  // other start was given.
  if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(shown), startup_id.c_str());
  gtk_window_present(GTK_WINDOW(shown));
  log_debug(shown == window
                ? "the window came forward for another start on its data folder"
                : "the message of a start that cannot go on came forward for another start");
  return true;
}

bool Shell::present(const std::string& startup_id) {
  auto presented = std::make_shared<std::promise<bool>>();
  auto answer = presented->get_future();
  post_main(
      [impl = impl_, startup_id, presented] { presented->set_value(impl->present(startup_id)); });
  // A loop that has ended (the window closing) never runs it: the other start then waits for
  // this process to end instead.
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
}

bool show_failure_window(const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             "O Vardel não pôde ser aberto.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vardel");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  shown_failure = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  shown_failure = nullptr;
  gtk_widget_destroy(dialog);
  return true;
}

Result<void> Shell::run(const WindowConfig& wc) {
  Impl& s = *impl_;
  s.dispatcher = dispatcher_;
  auto acl = AccessList::build(plugin_manifests(s.config.automation),
                               capability_permissions(s.config.automation));
  if (!acl) return acl.take_error();
  s.acl = std::move(acl).value();

  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  log_startup_step("GTK ready");
  s.add_window_commands();
  s.make_context();
  s.make_view();
  s.make_window(wc);
  log_startup_step("the window made");

  // The setup step: after the loop is ready, before the page exists to call anything.
  if (setup_) setup_();

  s.start_url = std::string(kOrigin) + "/" + wc.url;
  s.page_gone = page_gone_;
  s.load_page(false);
  log_startup_step("the page asked for");
  gtk_widget_show_all(s.window);
  log_startup_step("the window shown");
  gtk_main();
  return ok();
}

}  // namespace vardel::shell
