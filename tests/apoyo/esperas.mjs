// Waiting in tests and benches: a pause, and a condition polled until it holds or time runs out.
//
//   await esperar(() => salida.includes('ventana cerrada'), 5000, 'la ventana cerrada');
//   const pagina = await esperar(() => paginas().find(esLaNuestra), 10_000, 'la página');
export const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls `condicion` (sync or async) every `cada` ms until it gives a truthy value, and returns
// that value; after `ms` it fails with "no llegó: <que>" (`que` a text, or a function that
// gives it then, to tell what was seen by the end).
export async function esperar(condicion, ms, que, { cada = 100 } = {}) {
  for (const fin = Date.now() + ms; ; await dormir(cada)) {
    const v = await condicion();
    if (v) return v;
    if (Date.now() >= fin) throw new Error(`no llegó: ${typeof que === 'function' ? que() : que}`);
  }
}
