// The canvas backdrop when the phone gives no wallpaper: a gradient in the
// mean hue of its icons, and the dim that keeps the white labels over it
// readable. Colours are channels 0 to 1 unless said otherwise.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

// The mean colour of the pixels with alpha at least 128, from RGBA bytes;
// none when no pixel is that opaque.
export function meanOpaque(rgba: ArrayLike<number>): Rgb | undefined {
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i + 3]! < 128) continue;
    r += rgba[i]!;
    g += rgba[i + 1]!;
    b += rgba[i + 2]!;
    n++;
  }
  return n === 0 ? undefined : { r: r / n / 255, g: g / n / 255, b: b / n / 255 };
}

// The usual HSL hue of a mean colour, or none for grey.
export function hueOf(r: number, g: number, b: number): number | undefined {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const span = max - min;
  if (span < 0.02) return undefined;
  let h: number;
  if (max === r) h = ((g - b) / span) % 6;
  else if (max === g) h = (b - r) / span + 2;
  else h = (r - g) / span + 4;
  return Math.round((h * 60 + 360) % 360);
}

const fallbackTone = (hue: number | undefined): [number, number] => (hue === undefined ? [220, 4] : [hue, 9]);
// The gradient's lighter end; the labels' hardest spot.
const fallbackTopLightness = 52;

export function fallbackWallpaper(hue: number | undefined): string {
  const [h, s] = fallbackTone(hue);
  return `linear-gradient(180deg, hsl(${h} ${s}% ${fallbackTopLightness}%), hsl(${h} ${s}% 41%))`;
}

export function hslToRgb(h: number, s: number, l: number): Rgb {
  const sat = s / 100;
  const light = l / 100;
  const a = sat * Math.min(light, 1 - light);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return { r: f(0), g: f(8), b: f(4) };
}

// WCAG relative luminance and contrast ratio.
export function luminance({ r, g, b }: Rgb): number {
  const lin = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

const white: Rgb = { r: 1, g: 1, b: 1 };
const dimmed = ({ r, g, b }: Rgb, alpha: number): Rgb => ({
  r: r * (1 - alpha),
  g: g * (1 - alpha),
  b: b * (1 - alpha),
});

// The light theme's --wall-dim (black at 0x0a), already over every page.
export const lightWallDim = 0x0a / 255;
// Above AA's 4.5:1, so the browser's rounding of the colours cannot undo it.
const labelContrast = 4.6;

// The black alpha that, over the theme's own dim, gives white labels AA
// contrast on this colour: 0 when the colour is dark enough already.
export function labelScrim(backdrop: Rgb, baseDim = lightWallDim): number {
  const base = dimmed(backdrop, baseDim);
  if (contrast(white, base) >= labelContrast) return 0;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (contrast(white, dimmed(base, mid)) >= labelContrast) hi = mid;
    else lo = mid;
  }
  return Math.ceil(hi * 1000) / 1000;
}

export function fallbackScrim(hue: number | undefined): number {
  const [h, s] = fallbackTone(hue);
  return labelScrim(hslToRgb(h, s, fallbackTopLightness));
}
