// Reads the lines of `vk-installer call …` on standard input and prints them for a person:
// one line per progress event (phase, percentage, MB, speed), the notices, and the reply.
// On a terminal the block phase updates one line in place.
//
//   vk-installer call instala '{"dir":…}' | node tools/demo/avance.mjs
import readline from 'node:readline';

const tty = process.stdout.isTTY;
const inicio = Date.now();
let enLinea = false;  // a block-phase line is being updated in place

const mb = (n) => (n / 1e6).toFixed(1);
const pct = (a, t) => (t > 0 ? (100 * a) / t : 100).toFixed(1).padStart(5);

function escribir(texto, enSitio = false) {
  if (tty && enSitio) {
    process.stdout.write(`\r\x1b[K${texto}`);
    enLinea = true;
    return;
  }
  if (enLinea) process.stdout.write('\n');
  enLinea = false;
  process.stdout.write(`${texto}\n`);
}

function avance(p) {
  switch (p.fase) {
    case 'aviso':
      escribir(`  aviso     ${p.aviso}`);
      break;
    case 'binaries':
      escribir(`  binarios  ${pct(p.bajado, p.total)} %  ${mb(p.bajado)} / ${mb(p.total)} MB  ${p.archivo}`);
      break;
    case 'blocks':
      escribir(`  bloques   ${pct(p.bajado, p.total)} %  ${mb(p.bajado)} / ${mb(p.total)} MB  ` +
               `${(p.mbps ?? 0).toFixed(1)} MB/s`, true);
      break;
    case 'done': {
      const s = (Date.now() - inicio) / 1000;
      escribir(`  hecho     100.0 %  ${mb(p.total)} MB en ${s.toFixed(1)} s ` +
               `(${(p.total / 1e6 / Math.max(s, 0.001)).toFixed(1)} MB/s de media)`);
      break;
    }
    default:
      escribir(`  ${p.fase}`);
  }
}

const lineas = readline.createInterface({ input: process.stdin });
for await (const linea of lineas) {
  let l;
  try {
    l = JSON.parse(linea);
  } catch {
    escribir(linea);
    continue;
  }
  if (l.evento === 'avance') avance(l.payload);
  else if ('respuesta' in l) escribir(`respuesta: ${JSON.stringify(l.respuesta)}`);
  else if ('rechazo' in l) escribir(`rechazo: ${l.rechazo}`);
  else escribir(linea);
}
if (enLinea) process.stdout.write('\n');
