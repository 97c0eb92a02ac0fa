// Prints what the editor's script is made of: each module's share of the
// minified bundle, grouped by package (the editor's own folders apart),
// with the gzip size of the whole; with --modules, each module on its own
// line, the largest first, with the gzip size of its code alone.
import { build } from 'vite';
import { gzipSync } from 'node:zlib';

let report;
await build({
  logLevel: 'silent',
  build: { write: false, minify: true },
  plugins: [
    {
      name: 'bundle-report',
      generateBundle(_, bundle) {
        for (const chunk of Object.values(bundle)) {
          if (chunk.type !== 'chunk') continue;
          const groups = new Map();
          const modules = [];
          for (const [id, info] of Object.entries(chunk.modules)) {
            const path = id.replace(/\\/g, '/');
            const name = path.replace(/^.*node_modules\//, '').replace(/^.*\/web\/src\//, '');
            if (info.renderedLength > 0)
              modules.push([name, info.renderedLength, gzipSync(info.code ?? '', { level: 9 }).length]);
            const pkg = path.match(/node_modules\/((@[^/]+\/)?[^/]+)/);
            const group = pkg ? pkg[1] : (path.match(/\/src\/([^/]+(\/[^/]+)?)\//)?.[1] ?? 'src');
            groups.set(group, (groups.get(group) ?? 0) + info.renderedLength);
          }
          report = {
            total: chunk.code.length,
            gzip: gzipSync(chunk.code, { level: 9 }).length,
            groups,
            modules,
          };
        }
      },
    },
  ],
});
console.log(
  `script: ${(report.total / 1024).toFixed(1)} kB minified, ${(report.gzip / 1024).toFixed(1)} kB gzipped`,
);
for (const [group, bytes] of [...report.groups].sort((a, b) => b[1] - a[1]))
  console.log(`  ${group.padEnd(28)} ${(bytes / 1024).toFixed(1).padStart(6)} kB`);
if (process.argv.includes('--modules')) {
  console.log('modules (kB rendered, kB gzipped alone):');
  for (const [name, bytes, gzip] of report.modules.sort((a, b) => b[1] - a[1]))
    console.log(
      `  ${name.padEnd(48)} ${(bytes / 1024).toFixed(1).padStart(6)} ${(gzip / 1024).toFixed(1).padStart(6)}`,
    );
}
