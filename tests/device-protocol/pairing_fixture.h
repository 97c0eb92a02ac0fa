#pragma once
// A pairing record built from the small certificate and key fixtures.

#include <string>
#include <vector>

#include "plist/codec.h"
#include "plist/value.h"
#include "tests/support/temp_folder.h"

namespace test_support {

inline std::string certificate_pem() { return read_file(fixture("device-protocol/certificate.pem")); }
inline std::string private_key_pem() { return read_file(fixture("device-protocol/private_key.pem")); }

inline plist::Data data_of(const std::string& text) { return plist::Data(text.begin(), text.end()); }

// The stored form as usbmuxd keeps it, keys in the daemon's order.
inline plist::Dictionary pairing_record_dict() {
  return plist::Dictionary{
      {"DeviceCertificate", plist::Value(data_of(certificate_pem()))},
      {"HostPrivateKey", plist::Value(data_of(private_key_pem()))},
      {"HostCertificate", plist::Value(data_of(certificate_pem()))},
      {"RootPrivateKey", plist::Value(data_of(private_key_pem()))},
      {"RootCertificate", plist::Value(data_of(certificate_pem()))},
      {"SystemBUID", plist::Value("5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001")},
      {"HostID", plist::Value("0C5E2A8B-7F11-4D3A-9E21-1234567890AB")},
      {"EscrowBag", plist::Value(plist::Data{1, 2, 3, 4})},
      {"WiFiMACAddress", plist::Value("aa:bb:cc:dd:ee:ff")},
      {"UDID", plist::Value("00008030-001A2B3C4D5E6F70")},
  };
}

inline plist::Data pairing_record_bytes() {
  const std::string xml = plist::write_xml(plist::Value(pairing_record_dict()));
  return plist::Data(xml.begin(), xml.end());
}

}  // namespace test_support
