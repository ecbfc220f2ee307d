// The rotating tips line of the install band. It reads "consejos.json", paints every tip into
// each box marked data-consejos and shows one at a time, every 9 seconds, in the page's
// language. It shares nothing with the controller: it only follows the root's lang attribute.
'use strict';

(() => {
  const ROTACION_MS = 9000;
  const cajas = Array.from(document.querySelectorAll('[data-consejos]'));
  if (cajas.length === 0) return;

  let lista = [];
  let actual = 0;
  let pausa = false;

  const lengua = () => (/^es/i.test(document.documentElement.lang || '') ? 'es' : 'en');
  const texto = (obj, l) => {
    if (!obj || typeof obj !== 'object') return '';
    if (typeof obj[l] === 'string') return obj[l];
    return typeof obj.en === 'string' ? obj.en : '';
  };

  function marca() {
    for (const caja of cajas) {
      Array.from(caja.children).forEach((fila, i) => {
        fila.classList.toggle('visible', i === actual);
        fila.setAttribute('aria-hidden', i === actual ? 'false' : 'true');
      });
    }
  }

  function pinta() {
    const l = lengua();
    for (const caja of cajas) {
      // Turkish pages show the English tips: the box says so to readers and to upper-casing.
      caja.lang = l;
      caja.replaceChildren();
      for (const c of lista) {
        const fila = document.createElement('div');
        fila.className = 'consejo';
        const etiqueta = document.createElement('span');
        etiqueta.className = 'consejo-etiqueta';
        etiqueta.textContent = texto(c.etiqueta, l);
        const frase = document.createElement('span');
        frase.className = 'consejo-texto';
        frase.textContent = texto(c.texto, l);
        fila.append(etiqueta, frase);
        caja.append(fila);
      }
      caja.classList.toggle('hidden', lista.length === 0);
    }
    marca();
  }

  function avanza() {
    if (pausa || lista.length < 2) return;
    actual = (actual + 1) % lista.length;
    marca();
  }

  // A long tip can be read to the end: the pointer over the line holds the rotation.
  for (const caja of cajas) {
    caja.addEventListener('pointerenter', () => {
      pausa = true;
    });
    caja.addEventListener('pointerleave', () => {
      pausa = false;
    });
  }

  new MutationObserver(pinta).observe(document.documentElement, {
    attributes: true,
    attributeFilter: ['lang'],
  });

  fetch('consejos.json')
    .then((r) => {
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      return r.json();
    })
    .then((datos) => {
      const todos = datos && Array.isArray(datos.consejos) ? datos.consejos : [];
      lista = todos.filter((c) => c && c.texto && c.etiqueta);
      actual = lista.length > 0 ? Math.floor(Math.random() * lista.length) : 0;
      pinta();
      setInterval(avanza, ROTACION_MS);
    })
    .catch((e) => {
      // Without tips the line stays hidden and the installer works the same.
      console.warn('consejos:', e);
    });
})();
