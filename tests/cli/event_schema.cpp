/*
 * Checks JSON values against a subset of JSON Schema, so that each JSON line the command-line
 * program prints is held to the shipped event schema. Shipped loads and parses the schema file
 * once. Check starts CheckAt at "$", and CheckAt walks the schema recursively, building paths such
 * as "$.member". It returns the first reason a value does not fit, or an empty string when it
 * fits. Only $ref, type, const, enum, pattern, minimum, maximum, required, properties,
 * additionalProperties false and oneOf are applied; any other keyword is passed over.
 */
#include "cli/event_schema.h"

#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vx3::testing {

namespace {

// Unknown type names throw rather than pass, so a misspelt type in the schema is noticed. As
// parsed, 3 is an integer but 3.0 is not.
bool HasType(const nlohmann::json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  throw std::invalid_argument("unknown schema type " + type);
}

// Whether `text` holds a match of `pattern`. The patterns are compiled once, and every use is
// serialised: libstdc++'s regular expressions fill the locale's tables as they go, which threads
// (the series tests run command lines from several) must not do at once.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::regex> compiled;
  const std::lock_guard lock(mutex);
  auto found = compiled.find(pattern);
  if (found == compiled.end()) found = compiled.emplace(pattern, std::regex(pattern)).first;
  // regex_search finds the pattern anywhere in the text, so a pattern needs ^ and $ to cover a
  // whole string.
  return std::regex_search(text, found->second);
}

}  // namespace

const EventSchema& EventSchema::Shipped() {
  // Built on first use. If reading or parsing throws, the static stays unset and the next call
  // tries again.
  static const EventSchema schema = [] {
    std::ifstream in(VX3WT_EVENT_SCHEMA);
    if (!in) throw std::runtime_error("cannot read " + std::string(VX3WT_EVENT_SCHEMA));
    return EventSchema(nlohmann::json::parse(in));
  }();
  return schema;
}

const nlohmann::json& EventSchema::Resolve(const std::string& ref) const {
  const std::string prefix = "#/$defs/";
  // Only local references into $defs are followed. The rest of the reference is taken as one key,
  // and an absent key makes at() throw.
  if (!ref.starts_with(prefix)) throw std::invalid_argument("unsupported $ref " + ref);
  return schema_.at("$defs").at(ref.substr(prefix.size()));
}

std::string EventSchema::Check(const nlohmann::json& value) const { return CheckAt(schema_, value, "$"); }

std::string EventSchema::CheckAt(const nlohmann::json& schema, const nlohmann::json& value,
                                 const std::string& where) const {
  if (schema.is_boolean()) return schema.get<bool>() ? std::string() : where + ": no value is allowed";
  if (const auto ref = schema.find("$ref"); ref != schema.end()) {
    // A $ref that fits still leaves the sibling keywords below to be checked.
    if (std::string why = CheckAt(Resolve(ref->get<std::string>()), value, where); !why.empty()) return why;
  }
  if (const auto type = schema.find("type"); type != schema.end()) {
    bool fits = false;
    // A list of types accepts a value of any one of them: ["string","null"] takes null.
    if (type->is_array()) {
      for (const auto& one : *type) fits = fits || HasType(value, one.get<std::string>());
    } else {
      fits = HasType(value, type->get<std::string>());
    }
    if (!fits) return where + ": " + value.dump() + " is not of type " + type->dump();
  }
  if (const auto constant = schema.find("const"); constant != schema.end() && value != *constant) {
    return where + ": " + value.dump() + " is not " + constant->dump();
  }
  if (const auto choices = schema.find("enum"); choices != schema.end()) {
    bool found = false;
    for (const auto& choice : *choices) found = found || choice == value;
    if (!found) return where + ": " + value.dump() + " is none of " + choices->dump();
  }
  if (const auto pattern = schema.find("pattern"); pattern != schema.end() && value.is_string() &&
      !MatchesPattern(value.get<std::string>(), pattern->get<std::string>())) {
    return where + ": " + value.dump() + " does not match " + pattern->get<std::string>();
  }
  if (value.is_number()) {
    // Both bounds are inclusive and are compared as double.
    if (const auto low = schema.find("minimum"); low != schema.end() && value.get<double>() < low->get<double>()) {
      return where + ": " + value.dump() + " is below " + low->dump();
    }
    if (const auto high = schema.find("maximum"); high != schema.end() && value.get<double>() > high->get<double>()) {
      return where + ": " + value.dump() + " is above " + high->dump();
    }
  }
  if (value.is_object()) {
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const auto& name : *required) {
        if (!value.contains(name.get<std::string>())) return where + ": no member " + name.dump();
      }
    }
    const auto properties = schema.find("properties");
    // A member missing from properties is refused only when additionalProperties is the boolean
    // false. A schema given there is not applied.
    const auto additional = schema.find("additionalProperties");
    for (const auto& [name, member] : value.items()) {
      const bool known = properties != schema.end() && properties->contains(name);
      if (known) {
        if (std::string why = CheckAt(properties->at(name), member, where + "." + name); !why.empty()) return why;
      } else if (additional != schema.end() && additional->is_boolean() && !additional->get<bool>()) {
        return where + ": member \"" + name + "\" is not in the schema";
      }
    }
  }
  // Every choice is tried, so two fitting choices are caught as well as none. Reasons are
  // collected only while under about 2000 characters, and they are shown only when no choice fits.
  if (const auto oneOf = schema.find("oneOf"); oneOf != schema.end()) {
    int fitting = 0;
    std::string reasons;
    for (const auto& one : *oneOf) {
      const std::string why = CheckAt(one, value, where);
      if (why.empty()) {
        ++fitting;
      } else if (reasons.size() < 2000) {
        reasons += "\n    " + why;
      }
    }
    if (fitting != 1) {
      return where + ": fits " + std::to_string(fitting) + " of the choices, not one" + (fitting == 0 ? reasons : "");
    }
  }
  return {};
}

std::string CheckEventLines(const std::string& out) {
  std::string failures;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Lines that do not start with { are plain text and are not checked. Checking goes on past a
    // failure, so the result lists every misfit, each with its reason indented beneath it.
    if (!line.starts_with('{')) continue;
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      failures += "not JSON: " + line + "\n";
      continue;
    }
    if (const std::string why = EventSchema::Shipped().Check(event); !why.empty()) {
      failures += line + "\n  " + why + "\n";
    }
  }
  return failures;
}

}  // namespace vx3::testing
