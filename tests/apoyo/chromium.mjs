// Debian's Chromium for the page tests, driven by playwright-core.
//
//   const navegador = await abrirChromium();
//   const page = await (await navegador.newContext({ locale: 'es-ES' })).newPage();
import { chromium } from 'playwright-core';

// VK_CHROMIUM names another build of the browser.
export const CHROMIUM = process.env.VK_CHROMIUM || '/usr/bin/chromium';

// What lets it run here: as root (no sandbox), without a GPU, and on a closed network (no QUIC,
// no first-run, background, component-update or sync traffic). Also given to the browser that
// the installer starts for its window.
export const ARGS_RED_CERRADA = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Headless, with the flags above, on a fresh profile: playwright-core gives each launch a new
// --user-data-dir and removes it on close. Returns playwright-core's Browser.
export function abrirChromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS_RED_CERRADA });
}
