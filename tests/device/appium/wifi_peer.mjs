// appium-ios-remotexpc on the Wi-Fi path, as an independent client of the
// simulated phone (USBMUXD_SOCKET_ADDRESS for the cable; HOME holds its
// pairing record):
//
//   node wifi_peer.mjs pair UDID    pairs from scratch over the cable
//   node wifi_peer.mjs read UDID    finds the phone by Bonjour, runs
//                                   pair-verify, opens the tunnel and reads
//                                   its service list
//
// Prints one JSON object.
//
// Its pairing service talks to a TCP host and port; the phone's pairing
// service is reached over the cable, so a local relay joins the two, with
// the service started through appium-ios-device. That client's lockdown
// session hands every reply over twice once it is in TLS, so each service
// is started in a session of its own, whose first reply is the right one.
// The pairing flow, written for the network form, takes the phone's first
// answer to its set-up request as the pairing data; a phone on the cable
// first says it awaits the person's consent, so the relay leaves that event
// out (the person agrees on the phone).
import net from 'node:net';

import { utilities } from 'appium-ios-device';
import { AppleTVPairingService, AppleTVTunnelService, discoverServices } from 'appium-ios-remotexpc';
import { connectToTunnelPsk } from 'appium-ios-tuntap';

const PAIRING_SERVICE = 'com.apple.dt.remotepairingdeviced.lockdown';
// The code the field's clients pair real phones with over the cable.
const SETUP_CODE = '000000';

async function openPairingService(udid) {
  const lockdown = await utilities.startLockdownSession(udid);
  let started;
  try {
    started = await lockdown.startService(PAIRING_SERVICE);
  } finally {
    lockdown.close();
  }
  return await utilities.connectPort(udid, started.Port);
}

// The phone's frames ("RPPairing", a 16-bit big-endian length, JSON) to
// `out`, but for the awaitingUserConsent event.
function withoutConsentEvents(out) {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 11) {
      const length = pending.readUInt16BE(9);
      if (pending.length < 11 + length) return;
      const frame = pending.subarray(0, 11 + length);
      pending = pending.subarray(11 + length);
      const body = JSON.parse(frame.subarray(11).toString());
      if (body?.message?.plain?._0?.event?._0?.awaitingUserConsent) continue;
      out.write(frame);
    }
  };
}

async function relayToPairingService(udid) {
  const server = net.createServer(async (local) => {
    const phone = await openPairingService(udid);
    local.pipe(phone);
    phone.on('data', withoutConsentEvents(local));
    // The usbmux client hands the socket over paused.
    phone.resume();
    const end = () => {
      local.destroy();
      phone.destroy();
    };
    local.on('close', end);
    phone.on('close', end);
    local.on('error', end);
    phone.on('error', end);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function pair(udid) {
  const relay = await relayToPairingService(udid);
  try {
    const input = { promptForPIN: async () => SETUP_CODE, promptForInput: async () => '' };
    const service = new AppleTVPairingService(input);
    const device = {
      name: 'simulated phone',
      identifier: udid,
      hostname: '127.0.0.1',
      ip: '127.0.0.1',
      port: relay.address().port,
      model: 'iPhone',
      version: '17.4',
    };
    const result = await service.pairWithDevice(device);
    return { paired: true, device_id: result.deviceId };
  } finally {
    relay.close();
  }
}

async function read(udid) {
  const service = new AppleTVTunnelService();
  try {
    const { tcpSocket, psk, device } = await service.startTunnel(undefined, undefined, { discoveryTimeoutMs: 8000 });
    const tunnel = await connectToTunnelPsk(tcpSocket, { psk });
    try {
      const services = await discoverServices(udid, tunnel.Address, tunnel.RsdPort);
      return {
        found: device.identifier,
        address: tunnel.Address,
        services: Object.fromEntries(services.map((s) => [s.serviceName, Number(s.port)])),
      };
    } finally {
      await tunnel.closer();
    }
  } finally {
    service.disconnect();
  }
}

const [command, udid] = process.argv.slice(2);
let out;
try {
  const commands = { pair, read };
  out = commands[command] ? await commands[command](udid) : { error: `unknown command ${command}` };
} catch (error) {
  out = { error: String(error?.message ?? error) };
}
process.stdout.write(JSON.stringify(out) + '\n');
process.exit(0);
