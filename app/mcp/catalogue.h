#pragma once
// The ten tools as tools/list announces them: names, titles, descriptions,
// input and output schemas, annotations. Built once at start; every schema
// is a constant.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace app::mcp {

// The ten tool records, in the order of tool_rows().
nlohmann::json build_tool_list();

// The pieces the records share (schema_pieces.cpp).
nlohmann::json text_schema();
nlohmann::json string_property(std::string_view description);
nlohmann::json integer_schema();
nlohmann::json boolean_schema(std::string_view description = {});
nlohmann::json enum_schema(std::initializer_list<std::string_view> words, std::string_view description = {});
nlohmann::json list_of(nlohmann::json items);
nlohmann::json object_with(nlohmann::json properties);
// {"type":"object","properties":...,"additionalProperties":false}, and
// "required" when `required` is not empty.
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<std::string_view> required = {});
// {"type":"object","properties":...} with `demo` and `error` added.
nlohmann::json output_schema(nlohmann::json properties);
nlohmann::json device_argument();
nlohmann::json findings_schema(std::string_view description);
nlohmann::json location_schema(std::string_view description);
nlohmann::json ops_schema();
nlohmann::json plan_schema();
nlohmann::json steps_schema();
nlohmann::json device_schema();
nlohmann::json item_schema();
nlohmann::json layout_schema(std::string_view description);
nlohmann::json write_report_properties();

}  // namespace app::mcp
