// The command line's JSON events held against docs/cli-events.schema.json: a small validator of
// the schema keywords that file uses (type, required, properties, additionalProperties, enum,
// const, pattern, minimum, maximum, oneOf, $ref into $defs), so that every event a test sees is
// checked against the contract scripts read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vx3::testing {

class EventSchema {
 public:
  explicit EventSchema(nlohmann::json schema) : schema_(std::move(schema)) {}
  // The schema the program ships.
  static const EventSchema& Shipped();

  // Empty when `value` fits the schema; else where and why it does not.
  std::string Check(const nlohmann::json& value) const;

 private:
  std::string CheckAt(const nlohmann::json& schema, const nlohmann::json& value, const std::string& where) const;
  const nlohmann::json& Resolve(const std::string& ref) const;

  nlohmann::json schema_;
};

// Every line of `out` that begins with "{" checked as an event; the reasons of those that do
// not fit, one per line (empty: all fit).
std::string CheckEventLines(const std::string& out);

}  // namespace vx3::testing
