// The icon outline: a superellipse of exponent 5, made once as two SVG masks
// that every icon, placeholder and folder tile uses.
export function squirclePath(): string {
  const parts: string[] = [];
  const power = (v: number) => Math.sign(v) * Math.abs(v) ** (2 / 5);
  for (let k = 0; k < 72; k++) {
    const a = (2 * Math.PI * k) / 72;
    const x = (50 + 50 * power(Math.cos(a))).toFixed(2);
    const y = (50 + 50 * power(Math.sin(a))).toFixed(2);
    parts.push(`${k === 0 ? 'M' : 'L'}${x} ${y}`);
  }
  return `${parts.join('')}Z`;
}

const svg = (body: string) =>
  `url("data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" preserveAspectRatio="none">${body}</svg>`,
  )}")`;

export function installSquircle(root: HTMLElement): void {
  const d = squirclePath();
  root.style.setProperty('--squircle', svg(`<path d="${d}"/>`));
  root.style.setProperty(
    '--squircle-edge',
    svg(
      `<path d="${d}" fill="none" stroke="black" stroke-opacity="0.14" stroke-width="1.5" vector-effect="non-scaling-stroke"/>`,
    ),
  );
}
