// generate_embedded: the build step that turns config/app.json and the front end's build output
// into one C++ file of constants (the declarations are shell/embedded_data.h and
// shell/app_config.h). Every value is checked here, so the program has nothing left to refuse
// at run time; a bad configuration fails the build with a message naming what is wrong.
//
//   generate_embedded --config=FILE --dist=FOLDER --site-origin=URL
//                     [--development-origin=URL] --output=FILE --depfile=FILE
//
// The depfile names every file and folder read, so the build runs the step again when the
// front end's output changes, also when a file appears or goes.
// The policy's sources "{site}" and "{development-site}" become the two origins; without a
// development origin (a release build) that source is left out.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct Options {
  fs::path config;
  fs::path dist;
  std::string site_origin;
  std::string development_origin;
  fs::path output;
  fs::path depfile;
};

// The generator is a build tool: a failure is a message and exit code 1, so exceptions end it.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value_of = [&](std::string_view prefix) {
      return std::string(argument.substr(prefix.size()));
    };
    if (argument.starts_with("--config=")) options.config = value_of("--config=");
    else if (argument.starts_with("--dist=")) options.dist = value_of("--dist=");
    else if (argument.starts_with("--site-origin=")) options.site_origin = value_of("--site-origin=");
    else if (argument.starts_with("--development-origin="))
      options.development_origin = value_of("--development-origin=");
    else if (argument.starts_with("--output=")) options.output = value_of("--output=");
    else if (argument.starts_with("--depfile=")) options.depfile = value_of("--depfile=");
    else fail("unknown argument " + std::string(argument));
  }
  if (options.config.empty() || options.dist.empty() || options.output.empty() ||
      options.depfile.empty() || options.site_origin.empty()) {
    fail("--config, --dist, --site-origin, --output and --depfile are required");
  }
  return options;
}

// `inputs` collects every file read, for the depfile.
std::string read_file(const fs::path& path, std::vector<fs::path>& inputs) {
  inputs.push_back(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A C++ string literal of any bytes, cut into lines. Octal escapes never take more than three
// digits, so a digit that follows one cannot be swallowed by it.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  return out + "\"";
}

std::string view_of(std::string_view bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

const Json& member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) fail(std::string("missing member ") + name);
  return object.at(name);
}

std::string text_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_string() || value.get<std::string>().empty()) {
    fail(std::string(name) + " must be a non-empty string");
  }
  return value.get<std::string>();
}

int size_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_number_unsigned() || value.get<unsigned>() == 0 || value.get<unsigned>() > 16384) {
    fail(std::string(name) + " must be a size in pixels");
  }
  return value.get<int>();
}

const char* flag_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_boolean()) fail(std::string(name) + " must be true or false");
  return value.get<bool>() ? "true" : "false";
}

// An origin goes into a header: nothing in it may end a source or a directive.
void check_origin(const std::string& origin) {
  const bool scheme_ok = origin.starts_with("https://") || origin.starts_with("http://");
  const bool clean = std::none_of(origin.begin(), origin.end(), [](unsigned char c) {
    return c <= 0x20 || c >= 0x7f || c == ';' || c == ',' || c == '\'' || c == '"';
  });
  if (!scheme_ok || !clean || origin.ends_with("/")) fail("bad origin " + origin);
}

std::string content_security_policy(const Json& directives, const Options& options) {
  if (!directives.is_array() || directives.empty()) fail("contentSecurityPolicy must be a list");
  std::string policy;
  for (const Json& directive : directives) {
    if (!directive.is_array() || directive.size() < 2) {
      fail("each directive is a name followed by its sources");
    }
    std::string text;
    for (const Json& part : directive) {
      if (!part.is_string()) fail("directive parts must be strings");
      std::string source = part.get<std::string>();
      if (source == "{site}") source = options.site_origin;
      if (source == "{development-site}") source = options.development_origin;
      if (source.empty()) continue;
      text += (text.empty() ? "" : " ") + source;
    }
    policy += (policy.empty() ? "" : "; ") + text;
  }
  return policy;
}

// The grant's permissions expanded into command keys: a "…:default" reference names a default
// set, whose entries are references again or permissions of that set's own plugin.
void resolve_permission(const Json& default_sets, const std::string& reference,
                        std::set<std::string>& granted, int depth = 0) {
  if (depth > 4) fail("default sets nest too deep at " + reference);
  const auto colon = reference.rfind(':');
  if (colon == std::string::npos) fail("permission without a list: " + reference);
  const std::string list = reference.substr(0, colon);
  const std::string name = reference.substr(colon + 1);
  if (name == "default") {
    const Json& set = member(default_sets, list.c_str());
    for (const Json& entry : set) {
      const std::string text = entry.get<std::string>();
      resolve_permission(default_sets, text.find(':') == std::string::npos ? list + ":" + text : text,
                         granted, depth + 1);
    }
    return;
  }
  // Only allowing permissions exist in this grant; a denial would need a check the shell
  // does not make.
  if (!name.starts_with("allow-") || !list.starts_with("core:")) {
    fail("only core:PLUGIN:allow-COMMAND permissions are understood: " + reference);
  }
  std::string command = name.substr(std::string_view("allow-").size());
  std::replace(command.begin(), command.end(), '-', '_');
  granted.insert("plugin:" + list.substr(std::string_view("core:").size()) + "|" + command);
}

struct AssetFile {
  std::string key;
  std::size_t blob = 0;
  std::size_t size = 0;
};

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("Brotli could not compress a file");
  }
  out.resize(out_size);
  return out;
}

// The strongest setting takes seconds for the fonts alone, so the files share the machine's cores.
std::vector<std::string> compress_all(const std::vector<std::string>& contents) {
  std::vector<std::string> blobs(contents.size());
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < contents.size(); at = next++) {
        try {
          blobs[at] = compress(contents[at]);
        } catch (const std::exception&) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  if (failed) fail("Brotli could not compress a file");
  return blobs;
}

std::string generate(const Options& options, std::vector<fs::path>& inputs) {
  const Json config = Json::parse(read_file(options.config, inputs));
  const fs::path config_dir = options.config.parent_path();
  check_origin(options.site_origin);
  if (!options.development_origin.empty()) check_origin(options.development_origin);

  std::ostringstream out;
  out << "// Generated by generate_embedded from " << options.config.filename().string()
      << " and the front end's build output. Do not edit.\n"
      << "#include \"shell/common/embedded_data.h\"\n\n#include <array>\n\nnamespace {\n\n";

  const Json& icons = member(config, "windowIcons");
  out << "constexpr std::array<std::string_view, " << icons.size() << "> kWindowIcons = {\n";
  for (const Json& icon : icons) out << "    " << view_of(read_file(config_dir / icon.get<std::string>(), inputs)) << ",\n";
  out << "};\n\n";

  // Built at its first call rather than constexpr: the window's texts are std::string.
  const Json& window = member(config, "window");
  std::ostringstream app_config;
  app_config << "const AppConfig& app_config() {\n  static const AppConfig kAppConfig = {\n"
             << "      " << literal(text_member(config, "productName")) << ",\n"
             << "      " << literal(text_member(config, "identifier")) << ",\n"
             << "      WindowOptions{.label = " << literal(text_member(window, "label"))
             << ", .url = " << literal(text_member(window, "url"))
             << ", .title = " << literal(text_member(window, "title"))
             << ", .width = " << size_member(window, "width")
             << ", .height = " << size_member(window, "height")
             << ", .min_width = " << size_member(window, "minWidth")
             << ", .min_height = " << size_member(window, "minHeight")
             << ", .resizable = " << flag_member(window, "resizable")
             << ", .focus = " << flag_member(window, "focus")
             << ", .visible = " << flag_member(window, "visible")
             << ", .decorations = " << flag_member(window, "decorations")
             << ", .transparent = " << flag_member(window, "transparent") << "},\n"
             << "      "
             << literal(content_security_policy(member(config, "contentSecurityPolicy"), options))
             << ",\n      kWindowIcons,\n  };\n  return kAppConfig;\n}\n";

  const Json& permissions = member(config, "permissions");
  const Json& capability = member(permissions, "capability");
  std::set<std::string> granted;
  for (const Json& reference : member(capability, "permissions")) {
    resolve_permission(member(permissions, "defaultSets"), reference.get<std::string>(), granted);
  }
  out << "constexpr std::array<std::string_view, " << granted.size() << "> kGrantedCommands = {\n";
  for (const std::string& key : granted) out << "    " << literal(key) << ",\n";
  const Json& windows = member(capability, "windows");
  out << "};\n\nconstexpr std::array<std::string_view, " << windows.size()
      << "> kGrantedWindows = {\n";
  for (const Json& label : windows) out << "    " << literal(label.get<std::string>()) << ",\n";
  out << "};\n\n";

  // Files in key order; equal files share one compressed value.
  std::vector<fs::path> files;
  inputs.push_back(options.dist);
  for (const auto& entry : fs::recursive_directory_iterator(options.dist)) {
    if (entry.is_directory()) inputs.push_back(entry.path());
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::vector<AssetFile> assets;
  std::map<std::string, std::size_t> blob_of_content;
  std::vector<std::string> contents;
  for (const fs::path& file : files) {
    std::string bytes = read_file(file, inputs);
    const std::size_t size = bytes.size();
    auto [found, added] = blob_of_content.emplace(bytes, contents.size());
    if (added) contents.push_back(std::move(bytes));
    assets.push_back({"/" + fs::relative(file, options.dist).generic_string(), found->second, size});
  }
  const std::vector<std::string> blobs = compress_all(contents);
  std::sort(assets.begin(), assets.end(),
            [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    out << "constexpr std::string_view kBlob" << i << " = " << view_of(blobs[i]) << ";\n";
  }
  out << "\nconstexpr std::array<EmbeddedAsset, " << assets.size() << "> kAssets = {{\n";
  for (const AssetFile& asset : assets) {
    out << "    {" << literal(asset.key) << ", kBlob" << asset.blob << ", " << asset.size << "},\n";
  }
  out << "}};\n\n}  // namespace\n\n"
      << app_config.str()
      << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n"
      << "std::span<const std::string_view> granted_shell_commands() { return kGrantedCommands; }\n"
      << "std::span<const std::string_view> granted_windows() { return kGrantedWindows; }\n";
  return out.str();
}

// Make's syntax, which Ninja reads: blanks in names are escaped.
std::string depfile_text(const fs::path& output, const std::vector<fs::path>& inputs) {
  const auto escaped = [](const fs::path& path) {
    std::string text;
    for (const char c : path.string()) {
      if (c == ' ' || c == '\\' || c == '#') text += '\\';
      if (c == '$') text += '$';
      text += c;
    }
    return text;
  };
  std::string text = escaped(output) + ":";
  for (const fs::path& input : inputs) text += " \\\n  " + escaped(input);
  return text + "\n";
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = read_options(argc, argv);
    std::vector<fs::path> inputs;
    write_file(options.output, generate(options, inputs));
    write_file(options.depfile, depfile_text(options.output, inputs));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate_embedded: %s\n", error.what());
    return 1;
  }
  return 0;
}
