import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeviceStore } from '../src/store/device';
import { fakeDeps } from './fake_store';

// A small canvas whose read-back gives `pixels` (RGBA bytes), or throws as
// a canvas does once an image it may not read was drawn into it.
function stubCanvas(pixels: () => number[]) {
  const ctx = {
    clearRect: vi.fn(),
    drawImage: vi.fn(),
    getImageData: vi.fn(() => ({ data: Uint8ClampedArray.from(pixels()) })),
  };
  vi.stubGlobal(
    'OffscreenCanvas',
    class {
      getContext() {
        return ctx;
      }
    },
  );
  return ctx;
}

// The sampler keeps its canvas, so each test loads it afresh.
async function sampler() {
  vi.resetModules();
  return (await import('../src/ui/canvas/icon_sample')).sampleIcon;
}

const image = {} as HTMLImageElement;
const red = [255, 0, 0, 255, 0, 0, 0, 0];

afterEach(() => vi.unstubAllGlobals());

describe('sampling an icon', () => {
  it('draws each icon once at 6 by 6 and counts its opaque mean', async () => {
    const ctx = stubCanvas(() => red);
    const sampleIcon = await sampler();
    const device = new DeviceStore(fakeDeps().deps);
    sampleIcon(device, '/icons/a', image);
    sampleIcon(device, '/icons/a', image);
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
    expect(ctx.drawImage).toHaveBeenCalledWith(image, 0, 0, 6, 6);
    expect(device.iconHue.value).toBe(0);
  });

  it('stops for good when the canvas may not read an icon', async () => {
    const ctx = stubCanvas(() => {
      throw new DOMException('The canvas has been tainted', 'SecurityError');
    });
    const sampleIcon = await sampler();
    const device = new DeviceStore(fakeDeps().deps);
    sampleIcon(device, '/icons/a', image);
    sampleIcon(device, '/icons/b', image);
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
    expect(device.wantsIconSample('/icons/b')).toBe(false);
    expect(device.iconHue.value).toBeUndefined();
  });
});
