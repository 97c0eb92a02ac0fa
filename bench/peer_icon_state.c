/* The reference client for the read benchmark: libimobiledevice's own calls
 * for what a Home Screen read needs at least (the lockdown session with its
 * TLS handshake, SpringBoard's service, the icon state), printing the icon
 * state as XML so that its output grows with the items as ours does.
 *
 *   peer_icon_state UDID   (USBMUXD_SOCKET_ADDRESS=UNIX:PATH picks the phone)
 */
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/sbservices.h>
#include <plist/plist.h>

#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: peer_icon_state UDID\n");
    return 2;
  }
  idevice_t device = NULL;
  if (idevice_new(&device, argv[1]) != IDEVICE_E_SUCCESS) {
    fprintf(stderr, "peer_icon_state: no such phone\n");
    return 1;
  }
  int status = 1;
  lockdownd_client_t lockdown = NULL;
  sbservices_client_t springboard = NULL;
  plist_t state = NULL;
  if (lockdownd_client_new_with_handshake(device, &lockdown, "peer_icon_state") != LOCKDOWN_E_SUCCESS) {
    fprintf(stderr, "peer_icon_state: the lockdown session failed\n");
  } else if (sbservices_client_start_service(device, &springboard, "peer_icon_state") != SBSERVICES_E_SUCCESS) {
    fprintf(stderr, "peer_icon_state: SpringBoard's service did not start\n");
  } else if (sbservices_get_icon_state(springboard, &state, "2") != SBSERVICES_E_SUCCESS || !state) {
    fprintf(stderr, "peer_icon_state: no icon state\n");
  } else {
    char* xml = NULL;
    uint32_t length = 0;
    plist_to_xml(state, &xml, &length);
    if (xml) {
      fwrite(xml, 1, length, stdout);
      plist_to_xml_free(xml);
      status = 0;
    }
  }
  if (state) plist_free(state);
  if (springboard) sbservices_client_free(springboard);
  if (lockdown) lockdownd_client_free(lockdown);
  idevice_free(device);
  return status;
}
