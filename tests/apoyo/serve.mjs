// `vk-installer serve` started for a test: resolves once the program has printed its page's URL.
//
//   const s = await arrancarServe(installer, { env });
//   ... s.url, s.salida (the lines it printed after the URL) ...
//   assert.equal(await s.parar(), 0);
//
// With `emulador` (the Windows build under Wine: tools/windows/wine.sh) the program is started
// through it, given a minute to print its URL, and stopped with SIGINT, which Wine hands to the
// program as the console's Ctrl-C; else SIGTERM.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function arrancarServe(programa, { env = process.env, emulador, stderr = 'pipe' } = {}) {
  const [orden, argumentos] = emulador ? [emulador, [programa, 'serve']] : [programa, ['serve']];
  const hijo = spawn(orden, argumentos, { env, stdio: ['ignore', 'pipe', stderr] });
  let errores = '';
  hijo.stderr?.on('data', (d) => { errores += d; });
  const fin = new Promise((r) => hijo.once('exit', (codigo) => r(codigo)));
  const lineas = createInterface({ input: hijo.stdout });
  const plazo = emulador ? 60_000 : 10_000;
  let reloj;
  const url = await new Promise((resolver, rechazar) => {
    lineas.once('line', resolver);
    hijo.once('error', (e) => rechazar(new Error(`vk-installer serve: ${e.message}`)));
    hijo.once('exit', (c) => rechazar(new Error(`vk-installer serve terminó (${c}): ${errores}`)));
    reloj = setTimeout(() => rechazar(new Error(`vk-installer serve no dio su URL en ${plazo} ms`)), plazo);
  }).finally(() => clearTimeout(reloj)).catch((e) => {
    hijo.kill('SIGKILL');
    throw e;
  });
  const salida = [];
  lineas.on('line', (l) => salida.push(l));
  return {
    url,
    salida,
    hijo,
    errores: () => errores,
    // Stops the program (if it still runs) and resolves with its exit code.
    async parar() {
      if (hijo.exitCode === null && hijo.signalCode === null) hijo.kill(emulador ? 'SIGINT' : 'SIGTERM');
      return fin;
    },
  };
}
