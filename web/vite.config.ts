import { defineConfig } from 'vite';

// The server embeds exactly three files (index.html and one hashed stylesheet
// and script under assets/), so everything else the build could split off is
// kept inline in those.
export default defineConfig({
  base: './',
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
        hashCharacters: 'base36',
        codeSplitting: false,
      },
    },
  },
});
