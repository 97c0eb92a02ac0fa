/*
 * Turns failures of the tethrix library into the app's DeviceError and compares whole values, text
 * included. Two helpers build an RsdError for the connect stage and for the library stage, and a
 * table sends these and the bare kinds through map_xpc_error. The other tests enter one level
 * lower, where a library error arrives without the RsdError around it: map_xpc_result for a step
 * that yields no value, map_xpc_io_error for a single error. The inputs are built in memory, so no
 * tunnel or phone takes part.
 */
#include "device/wifi/xpc_error.h"

#include <gtest/gtest.h>

#include <boost/system/errc.hpp>

namespace device::wifi {
namespace {

namespace errc = boost::system::errc;
using tethrix::DeviceLibraryError;
using tethrix::RsdError;
using tethrix::XpcError;

// Sets only `kind` and `io`. The code lands in Boost's generic category, whose message supplies
// texts such as "Connection refused" in the table.
RsdError connect_failure(errc::errc_t code) {
  return RsdError{.kind = RsdError::Kind::connect, .io = make_error_code(code)};
}
// Takes the library error by value, so the table can pass a bare XpcError too and let it convert
// on the way in.
RsdError library_failure(DeviceLibraryError error) {
  return RsdError{.kind = RsdError::Kind::library, .library = std::move(error)};
}

// A reset means disconnected() both while connecting and in mid-exchange, but a refused connection
// keeps the system's text. Numbers are printed in decimal: tag 0x6000 reads 24576.
// not_enough_bytes takes what it got first, so (4, 8) reads "expected 8, got 4".
TEST(XpcErrorMapping, EachStageOfTheServiceListHandshake) {
  const struct {
    const char* name;
    RsdError error;
    DeviceError expected;
  } cases[] = {
      {"tunnel refuses the TCP connection", connect_failure(errc::connection_refused),
       DeviceError::io("Connection refused")},
      {"tunnel connection reset while opening", connect_failure(errc::connection_reset), DeviceError::disconnected()},
      {"tunnel connection timed out", connect_failure(errc::timed_out), DeviceError::timeout("Connection timed out")},
      {"reply is no dictionary", RsdError{.kind = RsdError::Kind::not_a_dictionary},
       DeviceError::protocol("the service list is not a dictionary")},
      {"reply has no Services", RsdError{.kind = RsdError::Kind::no_services},
       DeviceError::protocol("the service list has no Services")},
      {"stream reset mid-exchange", library_failure(DeviceLibraryError::socket(make_error_code(errc::connection_reset))),
       DeviceError::disconnected()},
      {"peer closed early", library_failure(DeviceLibraryError::socket(make_error_code(errc::broken_pipe))),
       DeviceError::disconnected()},
      {"GOAWAY", library_failure(XpcError{.kind = XpcError::Kind::HttpGoAway, .text = "<MISSING>"}),
       DeviceError::protocol("go away packet received: <MISSING>")},
      {"unknown XPC tag", library_failure(XpcError{.kind = XpcError::Kind::UnknownXpcType, .number = 0x6000}),
       DeviceError::protocol("unknown XPC type: 24576")},
      {"short body", library_failure(DeviceLibraryError::not_enough_bytes(4, 8)),
       DeviceError::protocol("not enough bytes, expected 8, got 4")},
      {"library timeout", library_failure(DeviceLibraryError(tethrix::DeviceLibraryErrorKind::Timeout)),
       DeviceError::timeout("the device library gave up waiting")},
      {"library stage without its error", RsdError{.kind = RsdError::Kind::library},
       DeviceError::protocol("the service list exchange failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map_xpc_error(c.error), c.expected) << map_xpc_error(c.error).debug();
  }
}

TEST(XpcErrorMapping, ResultOfAStepWithoutValue) {
  EXPECT_TRUE(map_xpc_result(tethrix::Result<void>{}).has_value());

  const auto failed = map_xpc_result(std::unexpected(DeviceLibraryError(XpcError{.kind = XpcError::Kind::MalformedXpc})));
  // Must stop the test here: reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), DeviceError::protocol("malformed XPC message"));
}

TEST(XpcErrorMapping, UsesTheRemoteXpcContext) {
  // An unknown phone text is a refusal only while starting a service; in the
  // service-list exchange it is a protocol error.
  EXPECT_EQ(map_xpc_io_error(DeviceLibraryError::unknown_error_type("Nope")), DeviceError::protocol("Nope"));
  // Some kinds keep their own meaning in this context: an invalid host ID still says that trust is
  // gone, not that the protocol broke.
  EXPECT_EQ(map_xpc_io_error(DeviceLibraryError(tethrix::DeviceLibraryErrorKind::InvalidHostID)),
            DeviceError::not_trusted());
}

}  // namespace
}  // namespace device::wifi
