#pragma once
// The property-list value model that the whole system speaks: the phone's
// icon state, backups, usbmuxd and lockdown messages, pairing records and
// OPACK values.
//
// Dictionaries keep their keys in insertion order, with two rules the phone's
// own writer follows and our round trips rely on: setting a key that is
// present keeps its position, and removing a key moves the last key into the
// removed key's slot. Arrays and dictionaries are shared between copies and
// copied only when a shared one is changed, so values are cheap to copy.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plist {

class Value;
using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

// Signed 128 bits hold every signed and unsigned 64-bit integer, and the
// 16-byte integers of binary property lists.
using Int128 = __int128;

struct Integer {
  Int128 value = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};

// Seconds since 2001-01-01T00:00:00Z; fractions survive.
struct Date {
  double seconds = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// Keyed-archive object references.
struct Uid {
  std::uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

class Dictionary {
public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // Defined below Value: the entries need the complete type.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Typed lookups: nullptr / nullopt when absent or of another type.
  const std::string* find_string(std::string_view key) const;
  const Array* find_array(std::string_view key) const;
  const Dictionary* find_dict(std::string_view key) const;

  void reserve(std::size_t n);

  // Replaces in place when present, else appends.
  void set(std::string key, Value value);
  // The value under the key, appended as an empty string when absent: for
  // readers that decode straight into place.
  Value& slot(std::string_view key);
  // Removes the key; the last key moves into its slot. False when absent.
  bool remove(std::string_view key);

  friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
  std::vector<Entry> entries_;
};

class Value {
public:
  enum class Type { boolean, integer, real, string, data, date, uid, array, dictionary };

  // An empty string, the cheapest value; most code builds values from one of
  // the typed constructors below.
  Value() : storage_(std::string()) {}
  Value(bool b) : storage_(b) {}
  Value(int i) : Value(Integer{i}) {}
  Value(long i) : Value(Integer{i}) {}
  Value(long long i) : Value(Integer{i}) {}
  Value(unsigned i) : Value(Integer{i}) {}
  Value(unsigned long i) : Value(Integer{i}) {}
  Value(unsigned long long i) : Value(Integer{i}) {}
  Value(Integer i) : storage_(i) {}
  Value(double real) : storage_(real) {}
  Value(std::string text) : storage_(std::move(text)) {}
  Value(std::string_view text) : Value(std::string(text)) {}
  Value(const char* text) : Value(std::string(text)) {}
  Value(Data data);
  Value(Date date) : storage_(date) {}
  Value(Uid uid) : storage_(uid) {}
  Value(Array array);
  Value(Dictionary dict);

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_integer() const { return type() == Type::integer; }
  bool is_real() const { return type() == Type::real; }
  bool is_string() const { return type() == Type::string; }
  bool is_data() const { return type() == Type::data; }
  bool is_date() const { return type() == Type::date; }
  bool is_uid() const { return type() == Type::uid; }
  bool is_array() const { return type() == Type::array; }
  bool is_dict() const { return type() == Type::dictionary; }

  std::optional<bool> as_bool() const;
  std::optional<Int128> as_integer() const;
  // The integer when it fits the type.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_real() const;
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Data* as_data() const;
  std::optional<Date> as_date() const;
  std::optional<Uid> as_uid() const;
  const Array* as_array() const {
    const auto* a = std::get_if<std::shared_ptr<Array>>(&storage_);
    return a ? a->get() : nullptr;
  }
  const Dictionary* as_dict() const {
    const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
    return d ? d->get() : nullptr;
  }
  // Mutable access; unshares the container first when another copy holds it.
  Array* as_array_mut();
  Dictionary* as_dict_mut();

  friend bool operator==(const Value& a, const Value& b);

private:
  using Storage = std::variant<bool, Integer, double, std::string, std::shared_ptr<Data>, Date, Uid,
                               std::shared_ptr<Array>, std::shared_ptr<Dictionary>>;
  Storage storage_;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::reserve(std::size_t n) { entries_.reserve(n); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// The name of a value's type as the XML format spells its element:
// "true"/"false" for booleans, "integer", "real", "string", "data", "date",
// "uid", "array", "dict".
std::string_view type_name(const Value& value);

}  // namespace plist
