// The Windows programs as Windows reads them before they run, read back from the files: the
// player's program is of the window kind and its twin of the console kind; both carry the
// manifest (no elevation, UTF-8 code page, long paths, per-monitor DPI, Windows 10/11), the
// icon and the version information; the libraries outside the system's KnownDLLs are
// delay-loaded (so none is looked for beside the program before it can say where from); and,
// when the build was given a certificate, the Authenticode signature verifies against it.
//
// Environment: VK_PROGRAMA_VENTANA, VK_PROGRAMA_CONSOLA (the two .exe files), VK_FIRMA_PFX
// (the build's certificate, or empty: then the programs must carry no signature).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

const VENTANA = process.env.VK_PROGRAMA_VENTANA;
const CONSOLA = process.env.VK_PROGRAMA_CONSOLA;
const PFX = process.env.VK_FIRMA_PFX ?? '';

// The few parts of a PE file these checks need.
function leerPe(ruta) {
  const b = fs.readFileSync(ruta);
  const pe = b.readUInt32LE(0x3c);
  assert.equal(b.toString('latin1', pe, pe + 4), 'PE\0\0');
  const secciones = b.readUInt16LE(pe + 6);
  const opcional = pe + 24;
  assert.equal(b.readUInt16LE(opcional), 0x20b, 'PE32+');
  const subsistema = b.readUInt16LE(opcional + 68);
  const directorio = (i) => ({ rva: b.readUInt32LE(opcional + 112 + 8 * i), tam: b.readUInt32LE(opcional + 116 + 8 * i) });
  const tablaSecciones = opcional + b.readUInt16LE(pe + 20);
  const aDesplazamiento = (rva) => {
    for (let i = 0; i < secciones; i++) {
      const s = tablaSecciones + 40 * i;
      const va = b.readUInt32LE(s + 12);
      const tam = Math.max(b.readUInt32LE(s + 8), b.readUInt32LE(s + 16));
      if (rva >= va && rva < va + tam) return rva - va + b.readUInt32LE(s + 20);
    }
    throw new Error(`RVA ${rva} fuera de las secciones`);
  };
  const cadena = (rva) => {
    const d = aDesplazamiento(rva);
    return b.toString('latin1', d, b.indexOf(0, d));
  };
  // The DLL names of the import table (20-byte entries, the name's address at +12).
  const nombres = (dir, largo, enNombre) => {
    const salida = [];
    if (dir.rva === 0) return salida;
    for (let d = aDesplazamiento(dir.rva); b.readUInt32LE(d + enNombre) !== 0; d += largo) {
      salida.push(cadena(b.readUInt32LE(d + enNombre)).toLowerCase());
    }
    return salida;
  };
  // Resources: type -> [{id, datos}] (the first language of each).
  const recursos = new Map();
  const res = directorio(2);
  if (res.rva !== 0) {
    const base = aDesplazamiento(res.rva);
    const entradas = (d) => {
      const n = b.readUInt16LE(d + 12) + b.readUInt16LE(d + 14);
      return Array.from({ length: n }, (_, i) => ({ id: b.readUInt32LE(d + 16 + 8 * i), off: b.readUInt32LE(d + 20 + 8 * i) }));
    };
    for (const tipo of entradas(base)) {
      const lista = [];
      for (const nombre of entradas(base + (tipo.off & 0x7fffffff))) {
        const [idioma] = entradas(base + (nombre.off & 0x7fffffff));
        const datos = base + idioma.off;
        const d = aDesplazamiento(b.readUInt32LE(datos));
        lista.push({ id: nombre.id, datos: b.subarray(d, d + b.readUInt32LE(datos + 4)) });
      }
      recursos.set(tipo.id, lista);
    }
  }
  return {
    subsistema,
    importadas: nombres(directorio(1), 20, 12),
    recursos,
    firma: directorio(4),
  };
}

const SUBSISTEMA_VENTANA = 2;
const SUBSISTEMA_CONSOLA = 3;
// Windows 10 and 11's KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
// KnownDLLs) and the API sets: always from the system, wherever the program lies.
const CONOCIDAS = new Set(['advapi32.dll', 'clbcatq.dll', 'combase.dll', 'comdlg32.dll', 'coml2.dll',
  'gdi32.dll', 'gdiplus.dll', 'imagehlp.dll', 'imm32.dll', 'kernel32.dll', 'msctf.dll', 'msvcrt.dll',
  'normaliz.dll', 'nsi.dll', 'ole32.dll', 'oleaut32.dll', 'psapi.dll', 'rpcrt4.dll', 'sechost.dll',
  'setupapi.dll', 'shcore.dll', 'shell32.dll', 'shlwapi.dll', 'user32.dll', 'wldap32.dll', 'ws2_32.dll']);

for (const [nombre, ruta, subsistema] of [
  ['vk-installer.exe', VENTANA, SUBSISTEMA_VENTANA],
  ['vk-installer-consola.exe', CONSOLA, SUBSISTEMA_CONSOLA],
]) {
  test(`${nombre}: subsistema, manifiesto, icono, versión e importaciones`, () => {
    const pe = leerPe(ruta);
    assert.equal(pe.subsistema, subsistema);

    const [manifiesto] = pe.recursos.get(24) ?? [];
    assert.ok(manifiesto, 'sin manifiesto');
    assert.equal(manifiesto.id, 1);
    const xml = manifiesto.datos.toString('utf8');
    assert.match(xml, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/);
    assert.match(xml, /<activeCodePage [^>]*>UTF-8<\/activeCodePage>/);
    assert.match(xml, /<longPathAware [^>]*>true<\/longPathAware>/);
    assert.match(xml, /<dpiAwareness [^>]*>PerMonitorV2, PerMonitor<\/dpiAwareness>/);
    assert.match(xml, /<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\/>/);

    assert.ok((pe.recursos.get(14) ?? []).length === 1, 'sin grupo de iconos');
    assert.ok((pe.recursos.get(3) ?? []).length >= 8, 'sin las imágenes del icono');
    const [version] = pe.recursos.get(16) ?? [];
    assert.ok(version, 'sin VERSIONINFO');
    const texto = version.datos.toString('utf16le');
    // Each key is padded with nulls to a 4-byte boundary before its value.
    assert.match(texto, /ProductName\0+Vorn & Kethe Setup\0/);
    assert.match(texto, new RegExp(`OriginalFilename\\0+${nombre.replace('.', '\\.')}\\0`));

    const fuera = pe.importadas.filter((dll) => !CONOCIDAS.has(dll) && !dll.startsWith('api-ms-win-'));
    assert.deepEqual(fuera, [], `importadas al arrancar fuera de KnownDLLs: ${fuera}`);
    // GNU ld leaves the delay-import directory empty (the helper finds its descriptors
    // itself): the DLLs' names are in the program for it, not in its import table.
    const bytes = fs.readFileSync(ruta).toString('latin1');
    for (const dll of ['bcrypt.dll', 'crypt32.dll']) {
      assert.ok(!pe.importadas.includes(dll) && bytes.includes(`${dll}\0`), `${dll} no diferida`);
    }
  });
}

test('la firma Authenticode', { skip: PFX === '' ? 'sin VK_FIRMA_PFX: la compilación no firma' : false }, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-firma-'));
  try {
    const certificado = path.join(tmp, 'certificado.pem');
    const r = spawnSync('openssl', ['pkcs12', '-in', PFX, '-nokeys', '-passin', 'pass:', '-out', certificado], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    for (const ruta of [VENTANA, CONSOLA]) {
      assert.notEqual(leerPe(ruta).firma.tam, 0, `${ruta} sin firma`);
      const v = spawnSync('osslsigncode', ['verify', '-CAfile', certificado, '-in', ruta], { encoding: 'utf8' });
      assert.equal(v.status, 0, `${v.stdout}${v.stderr}`);
      assert.match(v.stdout, /Signature verification: ok/);
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
