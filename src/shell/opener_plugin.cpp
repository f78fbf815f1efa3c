// Links that open a new window ("_blank") go to the desktop's opener instead of a new view.
#include "shell/opener.hpp"
#include "shell/shell.hpp"

namespace vandrel::shell {
namespace {

// Bubbling listener: a page handler that already took the click (preventDefault) keeps it.
constexpr const char* kPageScript = R"js((() => {
  const external = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented) return;
    let node = event.target;
    if (node && !(node instanceof Element)) node = node.parentElement;
    const anchor = node ? node.closest('a') : null;
    if (!anchor || anchor.target !== '_blank') return;
    const href = anchor.href;
    if (typeof href !== 'string' || !external.test(href)) return;
    event.preventDefault();
    window.webkit.messageHandlers.vandrel
      .postMessage({ cmd: 'plugin:opener|open_url', args: { url: href } })
      .catch(() => {});
  });
})();)js";

}  // namespace

Plugin opener_plugin() {
  return Plugin{
      "opener", kPageScript,
      [](std::string_view operation, const json& args) -> std::optional<Result<std::string>> {
        if (operation != "open_url") return std::nullopt;
        auto url = args.find("url");
        if (url == args.end() || !url->is_string()) return fail("invalid args `url` for command open_url");
        if (auto opened = open_url(url->get<std::string>()); !opened) return fail(opened.error());
        return std::string("null");
      }};
}

}  // namespace vandrel::shell
