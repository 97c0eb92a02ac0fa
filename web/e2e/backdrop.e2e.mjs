// A phone without a wallpaper: the canvas backdrop takes the mean hue of its
// icons, and white labels stay readable over it. The simulated phone draws
// each app's icon in a colour of its own, so the expected hue follows from
// the icons on the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openEditor } from './harness.mjs';

let editor;
before(
  async () => (editor = await openEditor({ simPhone: ['--no-wallpaper', '--device', 'backdrop-phone-1'] })),
);
after(async () => editor?.close());

// The fill that the simulated phone draws for a bundle id (FNV-1a of the id
// picks it), inside a light grey frame whose share is the same in every
// icon, so the frame moves no hue.
function simIconFill(id) {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(id)) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return [40 + (hash & 0x7f), 40 + ((hash >>> 8) & 0x7f), 40 + ((hash >>> 16) & 0x7f)];
}

function hue([r, g, b]) {
  const max = Math.max(r, g, b);
  const span = max - Math.min(r, g, b);
  const h = max === r ? ((g - b) / span) % 6 : max === g ? (b - r) / span + 2 : (r - g) / span + 4;
  return Math.round((h * 60 + 360) % 360);
}

const channels = (css) => [...css.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => m[1].split(',').map(Number));
const luminance = (rgb) =>
  rgb
    .map((c) => c / 255)
    .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);

// The page's backdrop colours, and its top as the labels see it, under the
// theme's dim and the page's scrim.
async function backdrop(page) {
  const css = await page
    .locator('.screen-page')
    .first()
    .evaluate((el) => {
      const under = getComputedStyle(el, '::before');
      return {
        wall: getComputedStyle(el).backgroundImage,
        scrim: under.backgroundImage,
        dim: under.backgroundColor,
      };
    });
  const wall = channels(css.wall);
  const alphas = [...channels(css.scrim), ...channels(css.dim)].map((c) => c[3] ?? 1);
  const top = wall[0].map((c) => alphas.reduce((v, a) => v * (1 - a), c));
  return { wall, labelsOver: top };
}

// The gradient colours the browser gives for a CSS background.
const asComputed = (page, background) =>
  page.evaluate((background) => {
    const probe = document.createElement('div');
    probe.style.backgroundImage = background;
    document.body.append(probe);
    const css = getComputedStyle(probe).backgroundImage;
    probe.remove();
    return css;
  }, background);

const near = (a, b) => a.every((row, i) => row.every((c, j) => Math.abs(c - b[i][j]) <= 2));

test('the backdrop takes the mean hue of the icons shown, with readable white labels in both themes', async () => {
  const { page } = editor;
  await page.waitForFunction(() => {
    const icons = [...document.querySelectorAll('.icon img')];
    return icons.length > 0 && icons.every((img) => img.complete);
  });
  const ids = await page
    .locator('.icon img')
    .evaluateAll((imgs) =>
      imgs
        .filter((img) => img.naturalWidth > 0)
        .map((img) => decodeURIComponent(new URL(img.src).pathname.split('/').pop())),
    );
  const distinct = [...new Set(ids)];
  assert.ok(distinct.length >= 4, `icons shown: ${distinct}`);
  const fills = distinct.map(simIconFill);
  const mean = [0, 1, 2].map((i) => fills.reduce((sum, f) => sum + f[i], 0) / fills.length);
  const h = hue(mean);
  const want = channels(await asComputed(page, `linear-gradient(hsl(${h} 9% 52%), hsl(${h} 9% 41%))`));
  const grey = channels(await asComputed(page, 'linear-gradient(hsl(220 4% 52%), hsl(220 4% 41%))'));
  assert.ok(!near(want, grey), `the icons' hue ${h} must look unlike the grey fallback`);
  await page
    .waitForFunction(
      ([want]) => {
        const css = getComputedStyle(document.querySelector('.screen-page')).backgroundImage;
        const got = [...css.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => m[1].split(',').map(Number));
        return got.length === 2 && got.every((row, i) => row.every((c, j) => Math.abs(c - want[i][j]) <= 2));
      },
      [want],
      { timeout: 10_000 },
    )
    .catch(async () =>
      assert.fail(`backdrop ${(await backdrop(page)).wall} is not the icons' hue ${h} (${want})`),
    );
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const { labelsOver } = await backdrop(page);
    const ratio = 1.05 / (luminance(labelsOver) + 0.05);
    assert.ok(ratio >= 4.5, `white labels at ${ratio.toFixed(2)}:1 over ${labelsOver} in ${scheme}`);
    await editor.shot(`backdrop-icons-${scheme}`);
  }
  assert.deepEqual(editor.errors, []);
});
