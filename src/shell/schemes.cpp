// The page's own scheme ("vandrel", the embedded files) and the thumbnail scheme ("asset").
#include <libsoup/soup.h>

#include "shell/gtk_app.hpp"
#include "shell/paths.hpp"

namespace vandrel::shell {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
             std::string body) {
  auto* held = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  const std::string content_type(type);
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request) { respond(request, 404, "Not Found", "text/plain", "Not Found"); }

void serve_page(WebKitURISchemeRequest* request, gpointer app) {
  const auto& self = *static_cast<GtkApp*>(app);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri.starts_with("vandrel://localhost/") || path == nullptr) return not_found(request);
  const EmbeddedFile* file = find_file(self.context().page_files, path);
  if (file == nullptr) return not_found(request);
  auto body = decompress(*file);
  if (!body) return respond(request, 500, "Internal Server Error", "text/plain", body.error().text());
  respond(request, 200, "OK", content_type_for(file->path), std::move(*body));
}

void serve_asset(WebKitURISchemeRequest* request, gpointer app) {
  const auto& self = *static_cast<GtkApp*>(app);
  if (!self.thumbnails_dir()) return not_found(request);
  // Every refusal looks the same, so the page cannot probe for files outside the folder.
  auto file = resolve_scoped_file(*self.thumbnails_dir(), webkit_uri_scheme_request_get_uri(request));
  if (!file) return not_found(request);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file->c_str(), &data, &size, nullptr)) return not_found(request);
  std::string body(data, size);
  g_free(data);
  respond(request, 200, "OK", content_type_for(file->string()), std::move(body));
}

}  // namespace

void register_schemes(GtkApp& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "vandrel", serve_page, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", serve_asset, &app, nullptr);
  // Secure, so the page gets local storage and crypto.randomUUID; CORS-enabled for fetch.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vandrel", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace vandrel::shell
