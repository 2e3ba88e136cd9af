/*
 * Stores shader functions and shared snippets by name and assembles the full GLSL text of one
 * function on request. compiledSource() writes the common prelude, then the stage's prelude, then
 * the source with its snippets expanded in place, and for a vertex function a trailer holding the
 * real main(). Snippet names are looked up only at that point, so functions and snippets may be
 * added in any order before it.
 */
#include "App/GPU/GpuShaderLibrary.hpp"

#include <iterator>
#include <set>
#include <sstream>

#include "App/GPU/GpuError.hpp"

namespace tw {
namespace {

// Values read from a binding go through twGuard so a record that is
// shorter than the shader expects (or absent) reads as zeros instead of
// a neighbour's bytes in the shared streaming buffer.
constexpr const char* kCommonPrelude = R"(#version 330 core
float twGuard(float v, int k, int n) { return (k >= 0 && k < n) ? v : 0.0; }
)";

// The last macro renames the function's own main() to twUserMain(), which leaves the name free for
// the trailer. Each load takes its texel at the binding's offset plus k, but twGuard tests k alone
// against the binding's length.
constexpr const char* kVertexPrelude = R"(#define TW_VERTEX 1
#define TW_VARYING out
uniform samplerBuffer twVB[4];
uniform int twVBOff[4];
uniform int twVBLen[4];
uniform int twBaseInstance;
uniform float twFlipY;
#define twVLoad(i, k) twGuard(texelFetch(twVB[i], twVBOff[i] + (k)).r, (k), twVBLen[i])
#define twVLoad2(i, k) vec2(twVLoad(i, k), twVLoad(i, (k) + 1))
#define twVLoad3(i, k) vec3(twVLoad(i, k), twVLoad(i, (k) + 1), twVLoad(i, (k) + 2))
#define twVLoad4(i, k) vec4(twVLoad(i, k), twVLoad(i, (k) + 1), twVLoad(i, (k) + 2), twVLoad(i, (k) + 3))
int twInstanceID() { return gl_InstanceID + twBaseInstance; }
#define main twUserMain
)";

// The macro has to be undefined before the real main() is written, or that one would be renamed
// too and call itself.
constexpr const char* kVertexTrailer = R"(
#undef main
void main() {
  twUserMain();
  gl_Position.y *= twFlipY;
}
)";

// twFragYMap holds an offset and a factor for y: with (100, -1) a gl_FragCoord.y of 0.5 becomes
// 99.5, and with (0, 1) it stays as it is.
constexpr const char* kFragmentPrelude = R"(#define TW_FRAGMENT 1
#define TW_VARYING in
uniform samplerBuffer twFB[4];
uniform int twFBOff[4];
uniform int twFBLen[4];
uniform sampler2D ftex0;
uniform sampler2D ftex1;
uniform sampler2D ftex2;
uniform sampler2D ftex3;
uniform vec2 twFragYMap;
out vec4 twColor;
#define twFLoad(i, k) twGuard(texelFetch(twFB[i], twFBOff[i] + (k)).r, (k), twFBLen[i])
#define twFLoad2(i, k) vec2(twFLoad(i, k), twFLoad(i, (k) + 1))
#define twFLoad3(i, k) vec3(twFLoad(i, k), twFLoad(i, (k) + 1), twFLoad(i, (k) + 2))
#define twFLoad4(i, k) vec4(twFLoad(i, k), twFLoad(i, (k) + 1), twFLoad(i, (k) + 2), twFLoad(i, (k) + 3))
vec2 twFragPos() { return vec2(gl_FragCoord.x, twFragYMap.x + twFragYMap.y * gl_FragCoord.y); }
)";

// The include name of a line `#include "name"`, or empty.
std::string includeName(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line.compare(i, 8, "#include") != 0) return {};
  size_t open = line.find('"', i + 8);
  // A missing opening quote is carried on as npos, so the one test below covers both quotes.
  size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) return {};
  // Only blanks or a carriage return may follow the name; a line with a trailing comment is not
  // taken as an include and reaches the GLSL text unchanged.
  if (line.find_first_not_of(" \t\r", close + 1) != std::string::npos) return {};
  if (line.find_first_not_of(" \t", i + 8) != open) return {};
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

void GpuShaderLibrary::add(const std::string& name, GpuShaderStage stage, std::string source) {
  functions_[name] = Function{stage, std::move(source)};
}

void GpuShaderLibrary::addSnippet(const std::string& name, std::string source) {
  snippets_[name] = std::move(source);
}

void GpuShaderLibrary::remove(const std::string& name) { functions_.erase(name); }

bool GpuShaderLibrary::has(const std::string& name) const { return functions_.count(name) != 0; }

const GpuShaderLibrary::Function* GpuShaderLibrary::function(const std::string& name) const {
  auto it = functions_.find(name);
  // The pointer leads into the map, so it lasts until that function is removed or the library is
  // destroyed; adding other names does not move it.
  return it == functions_.end() ? nullptr : &it->second;
}

const GpuShaderLibrary::Function& GpuShaderLibrary::require(const std::string& name, GpuShaderStage stage) const {
  const Function* fn = function(name);
  if (!fn) throw GpuError::missingFunction(name);
  if (fn->stage != stage) {
    throw GpuError(GpuError::Kind::wrongStage, name,
                   "shader function " + name + " is not a " +
                       (stage == GpuShaderStage::vertex ? "vertex" : "fragment") + " function");
  }
  return *fn;
}

std::vector<std::string> GpuShaderLibrary::functionNames() const {
  std::vector<std::string> names;
  names.reserve(functions_.size());
  for (const auto& [name, function] : functions_) names.push_back(name);
  return names;
}

std::string GpuShaderLibrary::compiledSource(const std::string& name) const {
  const Function* fn = function(name);
  if (!fn) throw GpuError::missingFunction(name);

  std::ostringstream out;
  out << kCommonPrelude << (fn->stage == GpuShaderStage::vertex ? kVertexPrelude : kFragmentPrelude);

  // Names of the snippets being expanded right now, from the outermost inward. Each is erased when
  // its expansion ends, so a snippet may be included twice in a row, but not from within itself.
  std::set<std::string> open;
  auto expand = [&](auto& self, const std::string& text, int stringNumber) -> void {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    out << "#line 1 " << stringNumber << '\n';
    while (std::getline(in, line)) {
      ++lineNumber;
      std::string include = includeName(line);
      if (include.empty()) {
        out << line << '\n';
        continue;
      }
      auto snippet = snippets_.find(include);
      if (snippet == snippets_.end() || open.count(include)) {
        throw GpuError(GpuError::Kind::compileFailed, name,
                       "shader function " + name + ": " +
                           (snippet == snippets_.end() ? "unknown snippet " : "snippet includes itself: ") + include);
      }
      open.insert(include);
      // The string number is the snippet's place in the map's name order, counted from 1 because 0
      // is the function's own source. Adding a snippet with an earlier name shifts the numbers
      // after it.
      self(self, snippet->second, 1 + static_cast<int>(std::distance(snippets_.begin(), snippet)));
      open.erase(include);
      out << "#line " << lineNumber + 1 << ' ' << stringNumber << '\n';
    }
  };
  expand(expand, fn->source, 0);

  if (fn->stage == GpuShaderStage::vertex) out << kVertexTrailer;
  return out.str();
}

}  // namespace tw
