/*
 * Stores dictionaries as flat entry lists in insertion order and gives typed, copy-on-write access
 * to values. Lookups scan from the front, and set and slot look a key up before appending, so
 * neither adds a duplicate. Copying a Value that holds data, an array or a dictionary copies a
 * shared pointer; as_array_mut and as_dict_mut clone a shared container before handing it out for
 * change. The typed accessors convert nothing: another type gives nullptr or nullopt.
 */
#include "plist/value.h"

#include <algorithm>

namespace plist {

// A repeated key keeps its first position and takes its last value: a=1, b=2, a=3 ends as a=3,
// b=2.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Dictionary::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Dictionary::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const std::string* Dictionary::find_string(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_string() : nullptr;
}

const Array* Dictionary::find_array(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_array() : nullptr;
}

const Dictionary* Dictionary::find_dict(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_dict() : nullptr;
}

void Dictionary::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  // Appending may reallocate entries_, which invalidates pointers from find, references from slot
  // and iterators obtained earlier.
  entries_.emplace_back(std::move(key), std::move(value));
}

Value& Dictionary::slot(std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  return entries_.emplace_back(std::string(key), Value()).second;
}

bool Dictionary::remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  // Removing b from a, b, c, d gives a, d, c. The test skips the move when the key is already
  // last, where the entry would be move-assigned to itself.
  if (it != entries_.end() - 1) *it = std::move(entries_.back());
  entries_.pop_back();
  return true;
}

// Order counts: the same keys and values in another order compare unequal.
bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

Value::Value(Data data) : storage_(std::make_shared<Data>(std::move(data))) {}
Value::Value(Array array) : storage_(std::make_shared<Array>(std::move(array))) {}
Value::Value(Dictionary dict) : storage_(std::make_shared<Dictionary>(std::move(dict))) {}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

std::optional<Int128> Value::as_integer() const {
  if (const auto* i = std::get_if<Integer>(&storage_)) return i->value;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  auto i = as_integer();
  // The comparison runs in 128 bits, before the cast can wrap. 2^63 gives nullopt here, while
  // as_u64 returns it.
  if (!i || *i < INT64_MIN || *i > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(*i);
}

std::optional<std::uint64_t> Value::as_u64() const {
  auto i = as_integer();
  if (!i || *i < 0 || *i > static_cast<Int128>(UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

std::optional<double> Value::as_real() const {
  if (const auto* d = std::get_if<double>(&storage_)) return *d;
  return std::nullopt;
}

const Data* Value::as_data() const {
  if (const auto* d = std::get_if<std::shared_ptr<Data>>(&storage_)) return d->get();
  return nullptr;
}

std::optional<Date> Value::as_date() const {
  if (const auto* d = std::get_if<Date>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<Uid> Value::as_uid() const {
  if (const auto* u = std::get_if<Uid>(&storage_)) return *u;
  return std::nullopt;
}

Array* Value::as_array_mut() {
  auto* a = std::get_if<std::shared_ptr<Array>>(&storage_);
  if (!a) return nullptr;
  // The clone is one level deep: nested containers stay shared until their own as_array_mut or
  // as_dict_mut call. Fetch the pointer again after copying the Value, because writing through an
  // older one would change both copies.
  if (a->use_count() > 1) *a = std::make_shared<Array>(**a);
  return a->get();
}

Dictionary* Value::as_dict_mut() {
  auto* d = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
  if (!d) return nullptr;
  if (d->use_count() > 1) *d = std::make_shared<Dictionary>(**d);
  return d->get();
}

bool operator==(const Value& a, const Value& b) {
  // The integer 1 and the real 1.0 are unequal. Equal indexes also guarantee that std::get below
  // finds the same alternative in b.
  if (a.storage_.index() != b.storage_.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b.storage_);
        if constexpr (std::is_same_v<T, std::shared_ptr<Data>> || std::is_same_v<T, std::shared_ptr<Array>> ||
                      std::is_same_v<T, std::shared_ptr<Dictionary>>) {
          // Copies that share storage are equal without a walk through their contents. This agrees
          // with the deep comparison because NaN equals itself here.
          return x == y || *x == *y;
        } else if constexpr (std::is_same_v<T, double>) {
          // Bitwise for NaN, so a value equals itself after a round trip.
          return x == y || (x != x && y != y);
        } else if constexpr (std::is_same_v<T, Date>) {
          // Dates are doubles too; a NaN date equals itself the same way.
          return x == y || (x.seconds != x.seconds && y.seconds != y.seconds);
        } else {
          return x == y;
        }
      },
      a.storage_);
}

std::string_view type_name(const Value& value) {
  // type() casts the variant index, so the Type enumerators must stay in the order of the Storage
  // alternatives.
  switch (value.type()) {
    case Value::Type::boolean: return *value.as_bool() ? "true" : "false";
    case Value::Type::integer: return "integer";
    case Value::Type::real: return "real";
    case Value::Type::string: return "string";
    case Value::Type::data: return "data";
    case Value::Type::date: return "date";
    case Value::Type::uid: return "uid";
    case Value::Type::array: return "array";
    case Value::Type::dictionary: return "dict";
  }
  return "value";
}

}  // namespace plist
