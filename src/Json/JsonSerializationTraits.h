#pragma once

// The JSON form of a record type, specialised beside the type:
//
//   template <> struct JsonSerializationTraits<Record>
//   {
//       // Throws on a value of the wrong shape (SerializationException, or the
//       // record's own format errors).
//       static Record Deserialize(const ::Json::Value& value);
//       static ::Json::Value Serialize(const Record& record);
//   };
//
// With StringToJson and JsonToString (JsonText.h) a record goes to and from text.

namespace Tavrin {
namespace Json {

template <typename T>
struct JsonSerializationTraits;

} // namespace Json
} // namespace Tavrin
