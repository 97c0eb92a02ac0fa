import { describe, expect, it } from 'vitest';
import {
  contrast,
  fallbackScrim,
  hslToRgb,
  hueOf,
  labelScrim,
  lightWallDim,
  meanOpaque,
  type Rgb,
} from '../src/store/backdrop';

const white: Rgb = { r: 1, g: 1, b: 1 };
const dim = (c: Rgb, a: number): Rgb => ({ r: c.r * (1 - a), g: c.g * (1 - a), b: c.b * (1 - a) });
// What the page shows under the labels: the backdrop, the theme's dim, the scrim.
const underLabels = (c: Rgb, base: number, scrim: number) => dim(dim(c, base), scrim);

describe('an icon’s mean colour', () => {
  it('averages only the pixels at least half opaque', () => {
    const pixels = [255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 127, 9, 9, 9, 0];
    expect(meanOpaque(pixels)).toEqual({ r: 0.5, g: 0, b: 0.5 });
  });

  it('is none for an icon with no opaque pixel', () => {
    expect(meanOpaque([255, 255, 255, 127, 0, 0, 0, 0])).toBeUndefined();
    expect(meanOpaque([])).toBeUndefined();
  });
});

describe('the hue of the icons', () => {
  const cases: { rgb: [number, number, number]; hue: number | undefined }[] = [
    { rgb: [1, 0, 0], hue: 0 },
    { rgb: [1, 0, 0.01], hue: 359 },
    { rgb: [0, 1, 0], hue: 120 },
    { rgb: [0, 0, 1], hue: 240 },
    { rgb: [0.2, 0.4, 0.8], hue: 220 },
    { rgb: [0.5, 0.51, 0.5], hue: undefined },
    { rgb: [0.5, 0.52, 0.5], hue: 120 },
  ];
  for (const c of cases)
    it(`of ${c.rgb.join(', ')} is ${c.hue ?? 'none'}`, () => {
      expect(hueOf(...c.rgb)).toBe(c.hue);
    });
});

describe('the dim under white labels', () => {
  const backdrops: { name: string; rgb: Rgb; dims: boolean }[] = [
    { name: 'a light backdrop', rgb: { r: 0.95, g: 0.93, b: 0.8 }, dims: true },
    { name: 'a mid grey', rgb: hslToRgb(220, 4, 52), dims: true },
    { name: 'a dark backdrop', rgb: { r: 0.15, g: 0.2, b: 0.3 }, dims: false },
  ];
  for (const b of backdrops)
    it(`gives ${b.name} AA contrast for white labels, dimming only when needed`, () => {
      const scrim = labelScrim(b.rgb);
      expect(scrim > 0).toBe(b.dims);
      expect(contrast(white, underLabels(b.rgb, lightWallDim, scrim))).toBeGreaterThanOrEqual(4.5);
      // No more than needed: a clearly lighter dim would not do.
      if (b.dims) expect(contrast(white, underLabels(b.rgb, lightWallDim, scrim - 0.02))).toBeLessThan(4.6);
    });

  it('keeps white labels readable on the fallback in every hue, and the dark theme needs no more dim', () => {
    const darkWallDim = 0x52 / 255;
    for (let hue = 0; hue < 360; hue += 5) {
      const top = hslToRgb(hue, 9, 52);
      expect(contrast(white, underLabels(top, lightWallDim, fallbackScrim(hue)))).toBeGreaterThanOrEqual(4.5);
      expect(labelScrim(top, darkWallDim)).toBe(0);
    }
  });
});
