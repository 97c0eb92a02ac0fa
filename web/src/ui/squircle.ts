// The icon outline: a superellipse of exponent 5. Icons clip to it as a path
// at their own size rather than through an SVG mask, which the browser
// would paint anew for every icon on the main thread; the SVG mask stays for
// the few shapes whose size only layout knows.

// The outline in a box of `side` units, inset by `inset` on every side.
function outline(side: number, inset = 0): string {
  const parts: string[] = [];
  const power = (v: number) => Math.sign(v) * Math.abs(v) ** (2 / 5);
  const half = side / 2 - inset;
  for (let k = 0; k < 72; k++) {
    const a = (2 * Math.PI * k) / 72;
    const x = (side / 2 + half * power(Math.cos(a))).toFixed(2);
    const y = (side / 2 + half * power(Math.sin(a))).toFixed(2);
    parts.push(`${k === 0 ? 'M' : 'L'}${x} ${y}`);
  }
  return `${parts.join('')}Z`;
}

export function squirclePath(): string {
  return outline(100);
}

// The hairline just inside the outline that sets an icon off a backdrop of
// its own colour: 0.75 px wide at any size.
const edgeWidth = 0.75;

export interface SquircleClips {
  '--squircle-clip': string;
  '--squircle-edge-clip': string;
}

// Icons come in a few sizes at a time (one per zoom), so the clips are kept
// per size, within a bound that wheel zooming cannot outgrow.
const clips = new Map<number, SquircleClips>();

export function squircleClips(size: number): SquircleClips {
  const side = Math.round(size * 100) / 100;
  let found = clips.get(side);
  if (!found) {
    if (clips.size >= 64) clips.clear();
    const outer = outline(side);
    found = {
      '--squircle-clip': `path('${outer}')`,
      '--squircle-edge-clip': `path(evenodd, '${outer}${outline(side, edgeWidth)}')`,
    };
    clips.set(side, found);
  }
  return found;
}

const svg = (body: string) =>
  `url("data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" preserveAspectRatio="none">${body}</svg>`,
  )}")`;

export function installSquircle(root: HTMLElement): void {
  const d = squirclePath();
  root.style.setProperty('--squircle', svg(`<path d="${d}"/>`));
}
