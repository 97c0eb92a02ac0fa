// Where the program under test is, and how the clients start it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

export const program = process.env.PLINKORA_PROGRAM;
if (!program) throw new Error('PLINKORA_PROGRAM must name the plinkora program to test');

export const toolNames = [
  'list_devices', 'read_layout', 'plan_changes', 'preview_layout', 'apply_plan',
  'list_backups', 'restore_backup', 'write_status', 'resolve_unknown_write', 'pair_device',
];

export function demoServer(extraArgs = [], env = {}) {
  return {
    command: program,
    args: ['--demo', 'mcp', ...extraArgs],
    env: { ...cleanEnv(), ...env },
    stderr: 'pipe',
  };
}

// The environment without a write permission that the test run may carry.
export function cleanEnv() {
  const env = { ...process.env };
  delete env.PLINKORA_ALLOW_APPLY;
  return env;
}

// Runs the server with its standard input closed at once; resolves with the
// exit code and what it printed.
export async function runToEnd(args, env = {}, input = '') {
  const child = spawn(program, args, { env: { ...cleanEnv(), ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  child.stdin.end(input);
  const [code] = await once(child, 'exit');
  return { code, out, err };
}
