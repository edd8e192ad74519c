// Reading the page's calls and dialog requests, and the navigation rule (see channel.hpp).
#include "quorvel/shell/channel.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "quorvel/app/arguments.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/texts.hpp"

namespace quorvel::shell {
namespace {

// These limits bound what read_dialog_request accepts; going past any of them refuses the whole
// request with an invalid-arguments text.
constexpr std::size_t kMaxFilters = 64;     // more than any dialog needs
constexpr std::size_t kMaxExtensions = 64;  // per filter
constexpr std::size_t kMaxText = 1024;      // titles, names, extensions, default names
constexpr const char* kFiltersShape = "`filters` must be a list of {name, extensions}";

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return uri.substr(0, colon);
}

// Compares ASCII letters without case; texts of different lengths never match, because std::equal
// is given both ends.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A short text from the page, or nothing when it is not one.
std::optional<std::string> short_text(const Json& value) {
  // Rejects anything that is not a string, and strings that are empty or longer than kMaxText
  // bytes.
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  return text;
}

// An extension becomes a glob; path separators and glob characters are refused so the
// pattern means exactly "ends with .EXT".
std::optional<std::string> extension_pattern(const std::string& ext) {
  // A lone "*" matches any name; otherwise "log" becomes "*.log", while "tar.gz" is refused
  // because of its dot.
  if (ext == "*") return std::string("*");
  for (const char c : ext) {
    if (c == '/' || c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' || c == '.' ||
        static_cast<unsigned char>(c) < 0x20) {
      return std::nullopt;
    }
  }
  return "*." + ext;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  if (uri.size() < kOrigin.size() || uri.substr(0, kOrigin.size()) != kOrigin) return false;
  const auto rest = uri.substr(kOrigin.size());
  // "quorvel://app.evil/" and "quorvel://app:80/" are other origins.
  return rest.empty() || rest.front() == '/';
}

// The message must be an object with a string "name" and no keys other than "name" and "args"; any
// other shape gets the same fixed text.
std::variant<PageCall, std::string> read_page_call(std::string_view json_text) {
  static const std::string kShape = "malformed call: expected {\"name\": text, \"args\": object}";
  bool too_deep = false;
  Json message = app::parse_json(json_text, &too_deep);
  // Nesting that is too deep is reported with its own text, ahead of the shape checks.
  if (too_deep) return std::string(app::kTooDeepText);
  if (!message.is_object()) return kShape;
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return kShape;
  for (const auto& [key, value] : message.items()) {
    if (key != "name" && key != "args") return kShape;
  }
  PageCall call;
  call.name = name->get<std::string>();
  const auto args = message.find("args");
  // A missing or null "args" becomes an empty object; any other value is passed on as it is, with
  // no check here that it is an object.
  call.args = args == message.end() || args->is_null() ? Json::object() : std::move(*args);
  return call;
}

// Runs the reader and turns an ArgumentError into the invalid-arguments text "expected <shape>";
// other exceptions go through to the caller, and nothing returned means the arguments were read.
std::optional<std::string> read_call_args(std::string_view name, std::string_view shape,
                                          const std::function<void()>& read) {
  try {
    read();
  } catch (const app::ArgumentError&) {
    return app::invalid_arguments_text(name, "expected " + std::string(shape));
  }
  return std::nullopt;
}

// The command name picks the kind and its default title, and a save also asks before overwriting.
// Each key is then checked in turn, and the first bad one refuses the request. A key that belongs
// only to the other kind, such as "default_name" on an open, falls through to "unexpected
// argument".
std::variant<DialogRequest, std::string> read_dialog_request(std::string_view name,
                                                             const Json& args) {
  DialogRequest request;
  if (name == "dialog:open") {
    request.kind = DialogRequest::Kind::Open;
    request.title = "Open log";
  } else if (name == "dialog:save") {
    request.kind = DialogRequest::Kind::Save;
    request.title = "Export view";
    request.confirm_overwrite = true;
  } else {
    return app::unknown_command_text(name);
  }
  const auto bad = [name](std::string_view problem) {
    return app::invalid_arguments_text(name, problem);
  };
  if (!args.is_object()) return bad(app::kExpectedObject);
  for (const auto& [key, value] : args.items()) {
    if (key == "title") {
      auto text = short_text(value);
      if (!text) return bad("`title` must be a short text");
      request.title = std::move(*text);
    } else if (key == "default_name" && request.kind == DialogRequest::Kind::Save) {
      auto text = short_text(value);
      // A '/' is refused so that the default is a bare file name, not a path.
      if (!text || text->find('/') != std::string::npos) {
        return bad("`default_name` must be a file name");
      }
      request.default_name = std::move(*text);
    } else if (key == "multiple" && request.kind == DialogRequest::Kind::Open) {
      if (!value.is_boolean()) return bad("`multiple` must be true or false");
      request.multiple = value.get<bool>();
    } else if (key == "filters") {
      if (!value.is_array() || value.size() > kMaxFilters) return bad(kFiltersShape);
      for (const Json& f : value) {
        // Each filter must have exactly the two keys "name" and "extensions", nothing more.
        if (!f.is_object() || !f.contains("name") || !f.contains("extensions") || f.size() != 2) {
          return bad(kFiltersShape);
        }
        FileFilter filter;
        auto filter_name = short_text(f["name"]);
        const Json& exts = f["extensions"];
        if (!filter_name || !exts.is_array() || exts.empty() || exts.size() > kMaxExtensions) {
          return bad(kFiltersShape);
        }
        filter.name = std::move(*filter_name);
        for (const Json& e : exts) {
          auto ext = short_text(e);
          auto pattern = ext ? extension_pattern(*ext) : std::nullopt;
          if (!pattern) return bad("an extension must be a bare suffix such as \"log\" or \"*\"");
          filter.patterns.push_back(std::move(*pattern));
        }
        request.filters.push_back(std::move(filter));
      }
    } else {
      return bad("unexpected argument `" + key + "`");
    }
  }
  return request;
}

// Builds a plain JSON picture of the request; the filters hold the globs already made from the
// extensions.
Json describe(const DialogRequest& request) {
  Json filters = Json::array();
  for (const auto& f : request.filters)
    filters.push_back({{"name", f.name}, {"patterns", f.patterns}});
  return Json{{"kind", request.kind == DialogRequest::Kind::Open ? "open" : "save"},
              {"title", request.title},
              {"filters", std::move(filters)},
              {"default_name", request.default_name},
              {"confirm_overwrite", request.confirm_overwrite},
              {"multiple", request.multiple}};
}

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    std::string_view uri = uri_list.substr(0, end);
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    while (!uri.empty() && (uri.back() == '\r' || uri.back() == ' ')) uri.remove_suffix(1);
    if (uri.empty() || uri.front() == '#' || !iequals(scheme_of(uri), "file")) continue;
    // The scheme matched "file" regardless of case, so these five characters are always "file:".
    uri.remove_prefix(5);  // "file:"
    if (uri.starts_with("//")) {
      uri.remove_prefix(2);
      const std::size_t slash = uri.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = uri.substr(0, slash);
      if (!host.empty() && !iequals(host, "localhost")) continue;  // another machine's file
      uri.remove_prefix(slash);
    }
    // Relative forms such as "file:notes.log" have no absolute path and are skipped.
    if (!uri.starts_with('/')) continue;
    std::string path;
    bool valid = true;
    for (std::size_t i = 0; i < uri.size() && valid; ++i) {
      if (uri[i] != '%') {
        path += uri[i];
        continue;
      }
      // An escape needs two hex digits after it, so "%4" at the end of a line makes the whole line
      // invalid.
      const int high = i + 2 < uri.size() ? hex(uri[i + 1]) : -1;
      const int low = high >= 0 ? hex(uri[i + 2]) : -1;
      valid = low >= 0 && (high | low) != 0;  // %00 would end the path early
      path += static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (valid) paths.push_back(std::move(path));
  }
  return paths;
}

Navigation decide_navigation(std::string_view uri, bool new_window, bool modified) {
  // The page's own URIs load in place, but never into a new window or by a modified click.
  if (is_own_page(uri)) return new_window || modified ? Navigation::Refuse : Navigation::Load;
  static constexpr std::array<std::string_view, 4> kExternal{"http", "https", "mailto", "tel"};
  const auto scheme = scheme_of(uri);
  const bool external = std::any_of(kExternal.begin(), kExternal.end(),
                                    [&](std::string_view s) { return iequals(s, scheme); });
  // Web, mail and phone links go to the outside only when asked for in a new window or with a
  // modifier; a plain click on them, and every other scheme, is refused.
  if (external && (new_window || modified)) return Navigation::OpenExternal;
  return Navigation::Refuse;
}

}  // namespace quorvel::shell
