// Prints the gzip -9 sizes of the built script and stylesheet and fails when
// either passes the editor's size goal.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const goals = { js: 70 * 1024, css: 12 * 1024 };
const dist = process.argv[2] ?? 'dist';
const assets = join(dist, 'assets');

let failed = false;
const names = readdirSync(assets);
for (const [ext, limit] of Object.entries(goals)) {
  const found = names.filter((name) => name.endsWith(`.${ext}`));
  if (found.length !== 1) {
    console.error(`size: expected one .${ext} file in ${assets}, found ${found.length}`);
    failed = true;
    continue;
  }
  const bytes = readFileSync(join(assets, found[0]));
  const gzipped = gzipSync(bytes, { level: 9 }).length;
  const over = gzipped > limit;
  console.log(
    `size: ${found[0]} ${(gzipped / 1024).toFixed(1)} kB gzipped (goal under ${limit / 1024} kB)${over ? ' - OVER' : ''}`,
  );
  if (over) failed = true;
}
process.exit(failed ? 1 : 0);
