/*
 * Converts a ListDevices reply into typed devices in two stages. read_device_list first checks the
 * shape of the list and copies the fields of its items into plain records;
 * device_from_usbmuxd_record then interprets the connection type and, for network devices, decodes
 * the raw socket address. The stages treat errors differently: a malformed item fails the whole
 * list, while a well-formed record whose address cannot be decoded is left out by
 * devices_from_list_reply. The order of the reply is kept throughout.
 */
#include "device-protocol/usbmuxd/devices.h"

#include <array>

#include <fmt/format.h>

namespace tethrix {
namespace {

namespace ip = boost::asio::ip;

DeviceLibraryError plist_error(std::string message) {
  return DeviceLibraryError::plist(plist::PlistError{std::move(message)});
}

// Checks one item field by field and stops at the first problem. The index is used only in the
// error texts, counts from 0, and tells which item of the reply was at fault.
Result<UsbmuxdRecord> read_record(const plist::Value& value, std::size_t index) {
  const plist::Dictionary* record = value.as_dict();
  if (!record) return std::unexpected(plist_error(fmt::format("DeviceList item {} is not a dictionary", index)));
  const plist::Value* id = record->find("DeviceID");
  if (!id) return std::unexpected(plist_error(fmt::format("DeviceList item {} has no DeviceID", index)));
  const auto id_value = id->as_integer();
  // This range check is what makes the later cast to uint32_t lossless: 4294967295 is accepted,
  // and 4294967296 is an error instead of wrapping to 0.
  if (!id_value || *id_value < 0 || *id_value > 0xffffffff) {
    return std::unexpected(
        plist_error(fmt::format("DeviceList item {} has a DeviceID that is no 32-bit number", index)));
  }
  const plist::Value* properties_value = record->find("Properties");
  const plist::Dictionary* properties = properties_value ? properties_value->as_dict() : nullptr;
  if (!properties) {
    return std::unexpected(plist_error(fmt::format("DeviceList item {} has no Properties dictionary", index)));
  }
  const std::string* connection_type = properties->find_string("ConnectionType");
  if (!connection_type) {
    return std::unexpected(plist_error(fmt::format("DeviceList item {} has no ConnectionType text", index)));
  }
  const std::string* serial = properties->find_string("SerialNumber");
  if (!serial) return std::unexpected(plist_error(fmt::format("DeviceList item {} has no SerialNumber text", index)));
  UsbmuxdRecord out{.device_id = static_cast<std::uint32_t>(*id_value),
                    .connection_type = *connection_type,
                    .network_address = std::nullopt,
                    .serial_number = *serial};
  // The address is optional at this stage, since a USB record has no use for one;
  // device_from_usbmuxd_record insists on it for "Network" records. An address that is present but
  // is not data is an error for any connection type.
  if (const plist::Value* address = properties->find("NetworkAddress")) {
    const plist::Data* data = address->as_data();
    if (!data)
      return std::unexpected(
          plist_error(fmt::format("DeviceList item {} has a NetworkAddress that is no data", index)));
    out.network_address = *data;
  }
  return out;
}

// Address families in byte 0 (Linux sockaddr) or byte 1 (BSD sockaddr,
// whose byte 0 is the length: 16 for sockaddr_in, 28 for sockaddr_in6).
// AF_INET is 2 everywhere; AF_INET6 is 30 on Apple systems.
constexpr std::uint8_t af_inet = 2;
constexpr std::uint8_t apple_af_inet6 = 30;
constexpr std::uint8_t sockaddr_in_size = 16;
constexpr std::uint8_t sockaddr_in6_size = 28;

// Eight bytes cover both possible family positions and the IPv4 address at bytes 4 to 7. The ipv4
// and ipv6 lambdas then ask for their full structure sizes, so a 12-byte IPv4 address passes here
// and is refused there.
Result<UsbmuxdConnectionType> network_type(const plist::Data& bytes) {
  if (bytes.size() < 8) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("network address too short, expected at least 8 bytes"));
  }
  // An unrecognised family is a result, not an error, so the device stays in the list; a byte of 7
  // gives "Network 07".
  auto unknown = [](std::uint8_t byte) -> UsbmuxdConnectionType {
    return UsbmuxdUnknown{fmt::format("Network {:02X}", byte)};
  };
  auto ipv4 = [&]() -> Result<UsbmuxdConnectionType> {
    if (bytes.size() < sockaddr_in_size) {
      return std::unexpected(
          DeviceLibraryError::unexpected_response("IPv4 network address too short, expected 16 bytes"));
    }
    // sin_addr sits at bytes 4 to 7, after the family and the port.
    return UsbmuxdNetwork{
        ip::address(ip::address_v4(ip::address_v4::bytes_type{bytes[4], bytes[5], bytes[6], bytes[7]}))};
  };
  auto ipv6 = [&]() -> Result<UsbmuxdConnectionType> {
    if (bytes.size() < sockaddr_in6_size) {
      return std::unexpected(
          DeviceLibraryError::unexpected_response("IPv6 network address too short, expected 28 bytes"));
    }
    // sin6_addr sits at bytes 8 to 23, after family, port and flow info.
    ip::address_v6::bytes_type octets{};
    // The last byte read is 8 + 15 = 23, within the 28 bytes checked above.
    for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = bytes[8 + i];
    return UsbmuxdNetwork{ip::address(ip::address_v6(octets))};
  };
  // Byte 0 is either a family or a length, and the four values 2, 16, 28 and 30 are distinct, so
  // it alone settles the layout. Bytes 10 02 00 00 C0 A8 01 05 in hexadecimal, followed by eight
  // more, have length 16 and family 2 and give 192.168.1.5. When byte 0 is a length, the family in
  // byte 1 must match it; otherwise the device is unknown and named after byte 1.
  switch (bytes[0]) {
    case apple_af_inet6: return ipv6();
    case sockaddr_in_size: return bytes[1] == af_inet ? ipv4() : Result<UsbmuxdConnectionType>(unknown(bytes[1]));
    case sockaddr_in6_size:
      return bytes[1] == apple_af_inet6 ? ipv6() : Result<UsbmuxdConnectionType>(unknown(bytes[1]));
    case af_inet: return ipv4();
    default: return unknown(bytes[0]);
  }
}

}  // namespace

Result<std::vector<UsbmuxdRecord>> read_device_list(const plist::Dictionary& reply) {
  const plist::Value* list_value = reply.find("DeviceList");
  if (!list_value) return std::unexpected(plist_error("the ListDevices reply has no DeviceList"));
  const plist::Array* list = list_value->as_array();
  if (!list) return std::unexpected(plist_error("the ListDevices reply's DeviceList is not an array"));
  std::vector<UsbmuxdRecord> records;
  records.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    // TRY returns from this function on the first bad item, so the records already read are
    // discarded with it. An empty list gives an empty vector, not an error.
    records.push_back(TRY(read_record((*list)[i], i)));
  }
  return records;
}

Result<UsbmuxdDevice> device_from_usbmuxd_record(const UsbmuxdRecord& record) {
  // The device starts out as USB, and the branches below replace only its connection type, so the
  // serial number and device id are the same whichever branch is taken.
  UsbmuxdDevice device{.connection_type = UsbmuxdUsb{}, .udid = record.serial_number, .device_id = record.device_id};
  if (record.connection_type == "USB") return device;
  if (record.connection_type != "Network") {
    // The daemon's own word is kept as the label, so a type other than "USB" or "Network" can
    // still be shown. The comparison is case-sensitive: "usb" ends here.
    device.connection_type = UsbmuxdUnknown{record.connection_type};
    return device;
  }
  if (!record.network_address) {
    return std::unexpected(DeviceLibraryError::unexpected_response("network device missing NetworkAddress field"));
  }
  device.connection_type = TRY(network_type(*record.network_address));
  return device;
}

Result<std::vector<UsbmuxdDevice>> devices_from_list_reply(const plist::Dictionary& reply) {
  const auto records = TRY(read_device_list(reply));
  std::vector<UsbmuxdDevice> devices;
  for (const auto& record : records) {
    // The error of a skipped record is dropped, so a caller cannot tell from the result that the
    // daemon listed more phones.
    if (auto device = device_from_usbmuxd_record(record)) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace tethrix
