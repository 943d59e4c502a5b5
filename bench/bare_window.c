/* The floor of the window benchmarks: the least a WebKitGTK window does to show one page of
 * its own. A GTK window with one web view, one custom URI scheme answering a small page from
 * memory, and WebDriver automation when started with --automation (as the app is, by the
 * benchmarks' driver). With --canvas the page also redraws a 128-pixel canvas 15 times a
 * second: the least any animation at the mascot's rate and size costs. With --damage the
 * compositor draws only the damaged part of the window, as the app's does where no GPU draws.
 * Built by bench/window.sh only. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Floor</title>"
    "<style>body{margin:0;background:#0c0c0d;color:#f3f2ef;font:15px sans-serif}"
    "main{padding:48px}</style>"
    /* As the app's page does, it marks the end of its first frame ("paint"). */
    "<script>requestAnimationFrame(()=>{const c=new MessageChannel();"
    "c.port1.onmessage=()=>performance.mark('paint');c.port2.postMessage(0)})</script></head>"
    "<body><main><h1>Floor</h1><p>One page from a custom scheme.</p>"
    "<input id=\"goal-input\" placeholder=\"Texto\"></main></body></html>";

/* The same page with a canvas of 64 by 64 cells of 2 pixels, one cell lit in turn. */
static const char kCanvasPage[] =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Floor</title>"
    "<style>body{margin:0;background:#0c0c0d;color:#f3f2ef;font:15px sans-serif}"
    "main{padding:48px}</style>"
    "<script>requestAnimationFrame(()=>{const c=new MessageChannel();"
    "c.port1.onmessage=()=>performance.mark('paint');c.port2.postMessage(0)})</script></head>"
    "<body><main><h1>Floor</h1><canvas id=\"c\" width=\"128\" height=\"128\""
    " style=\"width:128px;height:128px\"></canvas><p>One page from a custom scheme.</p>"
    "<input id=\"goal-input\" placeholder=\"Texto\"></main>"
    "<script>const g=document.getElementById('c').getContext('2d');let i=0;"
    "setInterval(()=>{g.fillStyle='#0c0c0d';g.fillRect(0,0,128,128);g.fillStyle='#f2f1ed';"
    "i=(i+1)%4096;g.fillRect(i%64*2,(i>>6)*2,2,2)},1000/15)</script></body></html>";

static const char* page = kPage;

static WebKitWebView* view;

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  gssize length = (gssize)strlen(page);
  GInputStream* stream = g_memory_input_stream_new_from_data(page, length, NULL);
  webkit_uri_scheme_request_finish(request, stream, length, "text/html");
  g_object_unref(stream);
}

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE, damage = FALSE;
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else if (strcmp(argv[i], "--canvas") == 0)
      page = kCanvasPage;
    else if (strcmp(argv[i], "--damage") == 0)
      damage = TRUE;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_request, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  if (damage) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
        webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, TRUE);
    }
    webkit_feature_list_unref(features);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, "floor://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
