// appium-ios-remotexpc's service discovery against a RemoteXPC service
// directory on ADDRESS:PORT, as an independent client: it sends no
// Handshake of its own and waits for the phone's. Prints the services as
// one JSON object of name to port.
//
//   node rsd_peer.mjs ADDRESS PORT
import { discoverServices } from 'appium-ios-remotexpc';

const [address, port] = process.argv.slice(2);
const services = await discoverServices('rsd-peer', address, Number(port));
process.stdout.write(JSON.stringify(Object.fromEntries(services.map((s) => [s.serviceName, Number(s.port)]))) + '\n');
process.exit(0);
