// appium-ios-device against a phone on usbmuxd (USBMUXD_SOCKET_ADDRESS), as
// an independent client: lists the phones, reads lockdown's values and the
// phone's clock, and on one installation-proxy connection browses the User
// apps and looks up two of them. Prints one JSON object.
//
//   node usb_peer.mjs UDID LOOKUP_ID...
//
// Its lockdown session pipes its frame splitter into its decoder a second
// time when it switches to TLS, so inside a session every reply comes twice
// and the second request reads the first one's reply (getDeviceTime gives
// the clock as the UTC offset). Each value is read in a session of its own
// instead, whose first reply is the right one.
import { services, utilities } from 'appium-ios-device';

async function sessionValue(udid, key) {
  const lockdown = await utilities.startLockdownSession(udid);
  try {
    return await lockdown.getValue({ Key: key });
  } finally {
    lockdown.close();
  }
}

const [udid, ...lookup] = process.argv.slice(2);
const devices = await utilities.getConnectedDevices();
const info = await utilities.getDeviceInfo(udid);
const time = {
  timestamp: await sessionValue(udid, 'TimeIntervalSince1970'),
  offset: await sessionValue(udid, 'TimeZoneOffsetFromUTC'),
  zone: await sessionValue(udid, 'TimeZone'),
};
const proxy = await services.startInstallationProxyService(udid);
let browse;
let found;
try {
  browse = await proxy.listApplications({ applicationType: 'User' });
  found = await proxy.lookupApplications({
    bundleIds: lookup,
    returnAttributes: ['CFBundleIdentifier', 'CFBundleDisplayName'],
  });
} finally {
  proxy.close();
}
process.stdout.write(
  JSON.stringify({
    devices,
    udid: info.UniqueDeviceID,
    product_type: info.ProductType,
    name: info.DeviceName,
    time,
    browse: Object.keys(browse),
    lookup: found,
  }) + '\n',
);
