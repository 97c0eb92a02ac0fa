// Reads a loaded icon's mean colour for the fallback backdrop: the image
// drawn into a 6 by 6 canvas, so only 36 pixels are read back.
import { meanOpaque } from '../../store/backdrop';
import type { DeviceStore } from '../../store/device';

const side = 6;
type Context2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null;
let context: Context2D | undefined;

function sampler() {
  if (context === undefined) {
    const canvas =
      typeof OffscreenCanvas === 'function'
        ? new OffscreenCanvas(side, side)
        : Object.assign(document.createElement('canvas'), { width: side, height: side });
    context = canvas.getContext('2d', { willReadFrequently: true }) as Context2D;
  }
  return context;
}

export function sampleIcon(device: DeviceStore, url: string, image: HTMLImageElement): void {
  if (!device.wantsIconSample(url)) return;
  try {
    const ctx = sampler();
    if (!ctx) throw new Error('no 2D canvas');
    ctx.clearRect(0, 0, side, side);
    ctx.drawImage(image, 0, 0, side, side);
    device.iconSampled(url, meanOpaque(ctx.getImageData(0, 0, side, side).data));
  } catch {
    device.iconSamplingFailed();
  }
}
