// The table that scripts/check-preview.mjs also sends to a running demo
// server: here each case must be judged as the table says.
import { describe, expect, it } from 'vitest';
import type { ReadView } from '../src/api/types';
import { ClientOpError, applyOpsLocally } from '../src/model/ops';
import demoRead from './fixtures/demo-read.json';
import { previewCases } from './preview-cases';

const read = demoRead as unknown as ReadView;

describe('demo op lists', () => {
  for (const c of previewCases)
    it(c.name, () => {
      const base = { layout: read.layout, library: read.library };
      let refusedAt: number | undefined;
      try {
        applyOpsLocally(base, c.ops);
      } catch (error) {
        if (!(error instanceof ClientOpError)) throw error;
        refusedAt = error.index;
      }
      expect(refusedAt).toBe(c.refusedAt);
    });
});
