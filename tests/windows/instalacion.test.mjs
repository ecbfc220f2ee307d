// The Windows program under Wine against a depot served by s3rver: `call consulta` on a new
// folder, `call instala`, `call consulta` again ("aldia"); then the same depot installed by the
// Linux program, and the two folders compared byte for byte. And `serve` under Wine: the page
// served, then Ctrl-C (SIGINT to the Wine process, which Wine turns into the console's Ctrl-C
// event) stops it with status 0.
//
// Wine does not pass variables whose names begin with "VK_" from the Linux environment to a
// Windows program (it keeps them for its graphics layer). The program's variables go into the
// Wine prefix's HKCU\Environment instead, which Wine reads into every process it starts. An
// empty variable cannot exist on Windows: VK_BLOQUES_BASE is a blank, which the program reads
// as unset and start-up leaves alone. USERPROFILE and APPDATA stay Wine's own (the prefix's
// profile, whose shell folders are real folders: tools/windows/prefijo_wine.sh).
//
// Then what Windows does to a player's folder and Wine can show: a path of more than 260
// characters; a block held open by another process so that it can be neither replaced nor
// moved aside (the running game), told within seconds, and the next run after it is let go;
// the ".old" copies and stale partials of earlier runs cleared. (A read-only file Wine
// replaces like any other: that one is for a real Windows, README.) And uninstall: the
// installed-apps entry an install writes, read back from the registry; a block held open
// refusing the uninstall before anything is removed; the entry gone with the game.
//
// Environment: VK_WINE (tools/windows/wine.sh), VK_INSTALLER_EXE (the Windows program for the
// command line), VK_VENTANA_EXE (the player's program), VK_RETENER_EXE (holds a file open), VK_INSTALLER_BIN and VK_PUBLISH_BIN (the
// Linux programs), VK_KEYS_DIR (the keys both trust), WINEPREFIX (the Wine prefix).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { levantarDeposito } from '../apoyo/depot.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';

const WINE = process.env.VK_WINE;
const EXE = process.env.VK_INSTALLER_EXE;
const LINUX = process.env.VK_INSTALLER_BIN;
const RETENER = process.env.VK_RETENER_EXE;
const VENTANA = process.env.VK_VENTANA_EXE;

let deposito;
let tmp;

function wine(args, opciones = {}) {
  const r = spawnSync(WINE, args, { encoding: 'utf8', timeout: 300_000, ...opciones });
  if (r.error) throw r.error;
  return r;
}

function fijarEnWine(variables) {
  for (const [nombre, valor] of Object.entries(variables)) {
    const r = wine(['reg', 'add', 'HKCU\\Environment', '/v', nombre, '/d', valor, '/f']);
    assert.equal(r.status, 0, `reg add ${nombre}: ${r.stdout}${r.stderr}`);
  }
}

function respuesta(r) {
  const lineas = r.stdout.split('\n').filter(Boolean);
  assert.ok(lineas.length > 0, `sin salida (estado ${r.status}): ${r.stderr}`);
  // The output is a byte contract: "\n" alone ends each line, on Windows too.
  assert.ok(!r.stdout.includes('\r'), 'una línea acaba en \\r\\n');
  const ultima = JSON.parse(lineas.at(-1));
  assert.ok('respuesta' in ultima, `${lineas.at(-1)}\n${r.stderr}`);
  return ultima.respuesta;
}

const llamarEnWine = (comando, args) => wine([EXE, 'call', comando, JSON.stringify(args)]);

// Every file under `carpeta` (relative path with "/" → bytes).
function contenido(carpeta) {
  const salida = new Map();
  const recorrer = (sub) => {
    for (const e of fs.readdirSync(path.join(carpeta, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${e.name}` : e.name;
      if (e.isDirectory()) recorrer(rel);
      else salida.set(rel, fs.readFileSync(path.join(carpeta, rel)));
    }
  };
  recorrer('');
  return salida;
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-wine-'));
  deposito = await levantarDeposito({ version: 3 });
  fijarEnWine({ VK_DEPOT_BASE: deposito.base, VK_LIGERO_BASE: deposito.base, VK_BLOQUES_BASE: ' ' });
});

after(async () => {
  await deposito?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// The desktop of the Wine prefix's user (a real folder: tools/windows/prefijo_wine.sh).
function escritorioDeWine() {
  const usuarios = path.join(process.env.WINEPREFIX, 'drive_c', 'users');
  const usuario = fs.readdirSync(usuarios).find((u) => fs.existsSync(path.join(usuarios, u, 'Desktop')) && u !== 'Public');
  return path.join(usuarios, usuario, 'Desktop');
}

test('consulta → instala → consulta "aldia" bajo Wine, y los mismos bytes que en Linux', () => {
  // A folder name outside every ANSI code page but one: the arguments arrive as UTF-16, reach
  // the disk as typed, and the shortcut made with the shell's interfaces keeps them.
  const enWindows = path.join(tmp, 'Vorn & Kethe ñ ğış');
  const dir = `Z:${enWindows}`;
  const atajo = path.join(escritorioDeWine(), 'Vorn & Kethe.lnk');
  fs.rmSync(atajo, { force: true });

  const antes = respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' }));
  assert.equal(antes.estado, 'nuevo', JSON.stringify(antes));

  const r = llamarEnWine('instala', { dir, idioma: 'es', cliente: 'hd' });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  // true: the shortcut was made and read back with its target unchanged.
  assert.equal(respuesta(r), true, r.stdout);
  const lnk = fs.readFileSync(atajo);
  assert.ok(lnk.includes(Buffer.from(dir.replaceAll('/', '\\'), 'utf16le')), 'la carpeta de trabajo en UTF-16');

  const despues = respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' }));
  assert.equal(despues.estado, 'aldia', JSON.stringify(despues));

  const enLinux = path.join(tmp, 'linux');
  const l = spawnSync(LINUX, ['call', 'instala', JSON.stringify({ dir: enLinux, idioma: 'es', cliente: 'hd' })], {
    encoding: 'utf8',
    timeout: 300_000,
    env: entornoDeJugador(path.join(tmp, 'casa'), { depot: deposito.base }),
  });
  assert.equal(l.status, 0, `${l.stdout}\n${l.stderr}`);

  const w = contenido(enWindows);
  const x = contenido(enLinux);
  assert.deepEqual([...w.keys()].sort(), [...x.keys()].sort());
  for (const [rel, bytes] of x) assert.ok(bytes.equals(w.get(rel)), `${rel} difiere`);
  assert.ok(x.size > 10, `solo ${x.size} archivos`);
});

test('serve bajo Wine sirve la página y Ctrl-C lo para con estado 0', async () => {
  const hijo = spawn(WINE, [EXE, 'serve'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let salida = '';
  let errores = '';
  hijo.stderr.on('data', (d) => { errores += d; });
  const fin = new Promise((resolver) => hijo.on('exit', (codigo, senal) => resolver({ codigo, senal })));
  const url = await new Promise((resolver, rechazar) => {
    const plazo = setTimeout(() => rechazar(new Error(`sin URL en 120 s: ${salida}${errores}`)), 120_000);
    hijo.stdout.on('data', (d) => {
      salida += d;
      const i = salida.indexOf('\n');
      if (i >= 0) { clearTimeout(plazo); resolver(salida.slice(0, i)); }
    });
  });
  try {
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+$/);
    const r = await fetch(url);
    assert.equal(r.status, 200);
    assert.match(await r.text(), /<html/i);
  } finally {
    hijo.kill('SIGINT');
  }
  const { codigo, senal } = await fin;
  assert.deepEqual({ codigo, senal }, { codigo: 0, senal: null }, errores);
});

// The folder and its own install, for the tests that stage what Windows does to a player.
function instalarEn(nombre) {
  const enWindows = path.join(tmp, nombre);
  const dir = `Z:${enWindows}`;
  const r = llamarEnWine('instala', { dir, idioma: 'es', cliente: 'hd' });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  return { enWindows, dir };
}

test('una carpeta de más de 260 caracteres se instala y queda al día', () => {
  let nombre = 'largo';
  while (`Z:${path.join(tmp, nombre)}`.length < 300) nombre = path.join(nombre, 'una carpeta de nombre largo');
  const { enWindows, dir } = instalarEn(nombre);
  assert.ok(dir.length > 260);
  assert.ok(fs.existsSync(path.join(enWindows, 'hub.exe')));
  assert.equal(respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' })).estado, 'aldia');
});

// `archivo` (a Linux path) held open by `programa` (vk-retener) without rename or delete
// sharing, as the running game holds its blocks; the function returned lets it go.
async function retener(programa, archivo) {
  const retenedor = spawn(WINE, [programa, `Z:${archivo}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const fin = new Promise((resolver) => retenedor.on('exit', resolver));
  await new Promise((resolver, rechazar) => {
    let salida = '';
    retenedor.stdout.on('data', (d) => {
      salida += d;
      if (salida.includes('retenido')) resolver();
      if (salida.includes('no se pudo')) rechazar(new Error(salida));
    });
  });
  return async () => {
    retenedor.stdin.end();
    await fin;
  };
}

test('un bloque que el juego tiene abierto se dice en segundos; soltado, la instalación termina', async () => {
  const { enWindows, dir } = instalarEn('retenido');
  const bloques = path.join(enWindows, 'blocks');
  const bloque = fs.readdirSync(bloques).filter((n) => n.endsWith('.vkb')).sort()[0];
  // Damaged, so the plan downloads it again; held without rename or delete sharing by a
  // program that runs from the install folder, as the game would.
  fs.truncateSync(path.join(bloques, bloque), 1);
  fs.copyFileSync(RETENER, path.join(enWindows, 'vk-retener.exe'));
  const soltar = await retener(`Z:${path.join(enWindows, 'vk-retener.exe')}`, path.join(bloques, bloque));
  let inicio = Date.now();
  const r = llamarEnWine('instala', { dir, idioma: 'es', cliente: 'hd' });
  const segundos = (Date.now() - inicio) / 1000;
  await soltar();
  assert.equal(r.status, 1, r.stdout);
  // Said before the download: what runs from the folder.
  assert.match(r.stdout, /en marcha desde la carpeta de instalación: vk-retener\.exe; si algún archivo/);
  const rechazo = JSON.parse(r.stdout.trim().split('\n').at(-1)).rechazo;
  assert.match(rechazo, new RegExp(`${bloque.replace('.', '\\.')}: en uso y no se pudo apartar \\(`));
  assert.match(rechazo, /cerra el juego y el launcher {34}e intenta de nuevo/);
  // Told at once: ten attempts with their pauses would take about a minute.
  assert.ok(segundos < 25, `${segundos} s`);

  // What earlier runs left: copies moved aside and a partial of a pin no longer due.
  for (const resto of ['hub.exe.old', 'vkrt.dll.0123456789abcdef.part', 'blocks/00000000.vkb.old']) {
    fs.writeFileSync(path.join(enWindows, resto), 'resto');
  }
  inicio = Date.now();
  const otra = llamarEnWine('instala', { dir, idioma: 'es', cliente: 'hd' });
  assert.equal(otra.status, 0, `${otra.stdout}\n${otra.stderr}`);
  assert.equal(respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' })).estado, 'aldia');
  for (const resto of ['hub.exe.old', 'vkrt.dll.0123456789abcdef.part', 'blocks/00000000.vkb.old']) {
    assert.ok(!fs.existsSync(path.join(enWindows, resto)), `${resto} sigue ahí`);
  }
});

// The player's program has no console: without a browser to show the page (Wine has none,
// and Wine's programs run elevated, so no setting of the user's can name one) it ends with
// status 1, its message in the log of the installer's data folder, nothing on the standard
// error stream; the message box it also shows returns at once without a display.
test('el programa del jugador sin navegador: estado 1 y el mensaje en su bitácora', () => {
  const bitacora = path.join(path.dirname(escritorioDeWine()), 'AppData', 'Roaming', 'Vorn & Kethe', 'vk-installer.log');
  fs.rmSync(bitacora, { force: true });
  const r = wine([VENTANA], { env: { ...process.env, DISPLAY: '' } });
  assert.equal(r.status, 1, `${r.stdout}${r.stderr}`);
  assert.doesNotMatch(r.stderr, /no se encontró un navegador/);
  assert.match(fs.readFileSync(bitacora, 'utf8'),
    /^arrancar la ventana del instalador: no se encontró un navegador con el que abrir la ventana/m);
});

// The game in Windows' installed apps: the current user's uninstall entry, read back as the
// system reads it.
const PROGRAMAS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// The entries under PROGRAMAS: key name → { value name → [type, data] }.
function entradasDeProgramas() {
  const r = wine(['reg', 'query', PROGRAMAS, '/s']);
  const entradas = new Map();
  if (r.status !== 0) return entradas; // no key yet: no entries
  let actual = null;
  for (const linea of r.stdout.split(/\r?\n/)) {
    if (linea.startsWith('HKEY_')) {
      actual = {};
      entradas.set(linea.slice(linea.lastIndexOf('\\') + 1), actual);
    } else if (actual && /^ {4}\S/.test(linea)) {
      const [nombre, tipo, ...dato] = linea.trim().split(/ {4}/);
      actual[nombre] = [tipo, dato.join('    ')];
    }
  }
  return entradas;
}

// A Windows path of the Wine prefix as a Linux path.
function enLinux(windows) {
  if (windows.startsWith('Z:')) return windows.slice(2).replaceAll('\\', '/');
  return path.join(process.env.WINEPREFIX, 'drive_c', ...windows.slice(3).split('\\'));
}

test('desinstala bajo Wine: la entrada de programas instalados escrita y quitada; un archivo retenido se dice sin borrar nada', async () => {
  const { enWindows, dir } = instalarEn('Vorn & Kethe desinstalable');
  const carpeta = `Z:${enWindows.replaceAll('/', '\\')}`;
  const propias = () => [...entradasDeProgramas()].filter(([, v]) => v.InstallLocation?.[1] === carpeta);
  const [[clave, valores]] = propias();
  assert.match(clave, /^VornKethe-[0-9a-f]{16}$/);

  const registro = JSON.parse(fs.readFileSync(path.join(enWindows, '.vk_install.json'), 'utf8'));
  const bloques = fs.readdirSync(path.join(enWindows, 'blocks')).filter((n) => n.endsWith('.vkb'));
  const bytes = bloques.reduce((s, n) => s + fs.statSync(path.join(enWindows, 'blocks', n)).size, 0) +
    Object.values(registro.binarios).reduce((s, h) => s + h.tam, 0);
  const copia = valores.UninstallString[1].match(/^"([^"]+)" --desinstalar "(.+)"$/);
  assert.ok(copia, valores.UninstallString[1]);
  assert.deepEqual(valores, {
    DisplayName: ['REG_SZ', 'Vorn & Kethe'],
    DisplayVersion: ['REG_SZ', String(registro.version)],
    Publisher: ['REG_SZ', 'Vorn & Kethe'],
    InstallLocation: ['REG_SZ', carpeta],
    // The game's own icon, which this depot publishes.
    DisplayIcon: ['REG_SZ', `${carpeta}\\VornAndKethe.ico`],
    EstimatedSize: ['REG_DWORD', `0x${Math.ceil(bytes / 1024).toString(16)}`],
    NoModify: ['REG_DWORD', '0x1'],
    NoRepair: ['REG_DWORD', '0x1'],
    UninstallString: ['REG_SZ', `"${copia[1]}" --desinstalar "${carpeta}"`],
  });
  // The window program, kept in the installer's data folder: it outlives the download.
  assert.match(copia[1], /\\AppData\\Roaming\\Vorn & Kethe\\vk-installer\.exe$/);
  assert.ok(fs.readFileSync(enLinux(copia[1])).equals(fs.readFileSync(VENTANA)), 'la copia es el programa del jugador');

  // A block held open without delete sharing: told at once, and nothing at all removed.
  const bloque = bloques.sort().at(-1);
  const antes = contenido(enWindows);
  const soltar = await retener(RETENER, path.join(enWindows, 'blocks', bloque));
  const r = llamarEnWine('desinstala', { dir });
  await soltar();
  assert.equal(r.status, 1, r.stdout);
  const rechazo = JSON.parse(r.stdout.trim().split('\n').at(-1)).rechazo;
  assert.match(rechazo, new RegExp(`^blocks/${bloque.replace('.', '\\.')}: en uso y no se pudo apartar \\(`));
  assert.match(rechazo, /cerra el juego y el launcher {34}e intenta de nuevo$/);
  const despues = contenido(enWindows);
  assert.deepEqual([...despues.keys()].sort(), [...antes.keys()].sort());
  assert.equal(propias().length, 1, 'la entrada sigue mientras la instalación sigue');

  // Let go: the uninstall finishes, the entry and the folder go.
  const otra = llamarEnWine('desinstala', { dir });
  assert.equal(otra.status, 0, `${otra.stdout}\n${otra.stderr}`);
  assert.equal(respuesta(otra).carpeta_borrada, true, otra.stdout);
  assert.ok(!fs.existsSync(enWindows));
  assert.deepEqual(propias(), []);
  assert.ok(!entradasDeProgramas().has(clave));
});
