// The command line for people end to end against a depot published by vk-publish and served
// by s3rver: its help, its exit statuses, the progress line redrawn on a pseudo-terminal and
// plain lines on a pipe, `--json` as `call`, a verify that repairs a damaged folder, and
// Ctrl-C in the middle of an install followed by a run that finishes it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binariosDe, herramientas, levantarDeposito } from '../apoyo/depot.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';
import { proxyContador } from '../apoyo/proxy.mjs';

const { installer } = herramientas();

let muestra;
let sinHub;
let tmp;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-terminal-'));
  muestra = await levantarDeposito({ version: 4 });
  sinHub = await levantarDeposito({ version: 4, sinHub: true });
});

after(async () => {
  await muestra?.parar();
  await sinHub?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

const entorno = (base, casa) => entornoDeJugador(casa, { depot: base });

function correr(args, env = process.env) {
  const r = spawnSync(installer, args, { encoding: 'utf8', env, timeout: 120_000 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Runs the program on a pseudo-terminal (util-linux `script`), returning what the terminal got.
function correrEnTerminal(args, env) {
  const orden = [installer, ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  const r = spawnSync('script', ['-q', '-e', '-f', '-c', orden, '/dev/null'],
                      { encoding: 'utf8', env: { ...env, COLUMNS: '120' }, timeout: 120_000 });
  return { status: r.status, salida: r.stdout };
}

// Every published block and binary of the full client is in `dir` with its exact bytes.
function instalacionCompleta(dir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(muestra.deposito, 'blocks', 'index.vk')));
  const keys = manifest.blocks.map((b) => `blocks/${String(b.seq).padStart(8, '0')}.vkb`);
  for (const key of [...keys, ...binariosDe(muestra.deposito)]) {
    const esperado = fs.readFileSync(path.join(muestra.deposito, ...key.split('/')));
    const final = path.join(dir, ...key.split('/'));
    assert.ok(fs.existsSync(final) && fs.readFileSync(final).equals(esperado), key);
  }
}

describe('la línea de órdenes', () => {
  test('--help y <orden> --help dicen órdenes, opciones y variables', () => {
    const general = correr(['--help']);
    assert.equal(general.status, 0, general.stderr);
    for (const t of ['consulta', 'instala', 'verifica', 'VK_DEPOT_BASE', 'VK_BLOQUES_BASE']) {
      assert.ok(general.stdout.includes(t), `${t} en:\n${general.stdout}`);
    }
    for (const orden of ['consulta', 'instala', 'verifica']) {
      const r = correr([orden, '--help']);
      assert.equal(r.status, 0, r.stderr);
      for (const t of ['carpeta', '--cliente', '--idioma', '--json', 'VK_MAX_BLOCKS', 'VK_LIMITE_DESCARGA']) {
        assert.ok(r.stdout.includes(t), `${orden}: ${t} en:\n${r.stdout}`);
      }
      assert.equal(r.stdout.includes('--limite'), orden === 'instala', `${orden}: --limite`);
    }
  });

  test('un uso incorrecto sale con 2 sin hacer nada', () => {
    const dir = path.join(tmp, 'uso');
    for (const args of [['verifica'], ['verifica', dir, '--cliente', 'xx'],
                        ['instala', dir, '--idioma', 'fr'], ['consulta', dir, '--nada'],
                        ['instala', dir, '--limite', '5MB'], ['consulta', dir, '--limite', '5M']]) {
      const r = correr(args, entorno(muestra.base, path.join(tmp, 'casa-uso')));
      assert.equal(r.status, 2, `${args.join(' ')}: ${r.stdout}${r.stderr}`);
    }
    assert.ok(!fs.existsSync(dir));
  });

  test('en una tubería: líneas simples, el resumen, y verifica sin nada que reparar', () => {
    const dir = path.join(tmp, 'tuberia');
    const env = entorno(muestra.base, path.join(tmp, 'casa-tuberia'));
    const r = correr(['instala', dir], env);
    assert.equal(r.status, 0, r.stderr);
    assert.ok(!r.stdout.includes('\r') && !r.stdout.includes('\x1b'), r.stdout);
    const lineas = r.stdout.trim().split('\n');
    assert.ok(lineas.some((l) => l.startsWith('preparando la carpeta (hub.exe)')), r.stdout);
    assert.match(lineas.at(-1), /^El juego está instalado en .*tuberia, con su acceso directo/);
    instalacionCompleta(dir);

    const c = correr(['consulta', dir, '--idioma', 'en'], env);
    assert.equal(c.status, 0, c.stderr);
    assert.match(c.stdout, /^Everything is up to date \(version 4\)\.$/m);

    const v = correr(['verifica', dir], env);
    assert.equal(v.status, 0, v.stderr);
    assert.match(v.stdout, /^Todo bien: \d+ bloques y 14 binarios comprobados/m);
  });

  test('desinstala: quita lo instalado y el acceso directo, dice lo que queda; otra vez se rechaza', () => {
    const casa = path.join(tmp, 'casa-desinstala');
    const dir = path.join(tmp, 'desinstala');
    const env = entorno(muestra.base, casa);
    assert.equal(correr(['instala', dir], env).status, 0);
    const atajo = path.join(casa, 'perfil', 'Desktop', 'Vorn & Kethe.desktop');
    assert.ok(fs.existsSync(atajo));
    fs.mkdirSync(path.join(dir, 'saves'));
    fs.writeFileSync(path.join(dir, 'saves', '1.sav'), 'partida');

    const r = correr(['desinstala', dir, '--idioma', 'en'], env);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^uninstalling \(.*\)\s+100%\s+(\d+) \/ \1$/m);
    assert.match(r.stdout, /^The game was uninstalled from .*desinstala\.$/m);
    assert.match(r.stdout, /^The desktop shortcut was removed\.$/m);
    assert.match(r.stdout, /^Kept 1 files the install did not put there:\n {2}saves\/1\.sav$/m);
    assert.deepEqual(fs.readdirSync(dir, { recursive: true }).sort(), ['saves', path.join('saves', '1.sav')]);
    assert.ok(!fs.existsSync(atajo));

    const otra = correr(['desinstala', dir], env);
    assert.equal(otra.status, 1);
    assert.match(otra.stderr, /^error: no hay una instalación en .*desinstala$/m);
  });

  test('en un terminal: una línea de avance redibujada en su sitio', () => {
    const dir = path.join(tmp, 'terminal');
    const env = entorno(muestra.base, path.join(tmp, 'casa-terminal'));
    const r = correrEnTerminal(['instala', dir, '--idioma', 'tr'], env);
    assert.equal(r.status, 0, r.salida);
    const redibujos = r.salida.split('\r').filter((t) => t.includes('\x1b[K'));
    assert.ok(redibujos.length >= 14, r.salida);  // one per binary at least
    assert.ok(r.salida.includes('\r\x1b[K') || redibujos.some((t) => t.startsWith('klasör hazırlanıyor')));
    assert.match(r.salida, /Oyun .*terminal klasörüne kuruldu/);
    instalacionCompleta(dir);
  });

  test('verifica repara lo dañado y --json escribe lo mismo que call', () => {
    const dir = path.join(tmp, 'reparar');
    const env = entorno(muestra.base, path.join(tmp, 'casa-reparar'));
    assert.equal(correr(['instala', dir], env).status, 0);
    const bloque = path.join(dir, 'blocks', '00000001.vkb');
    const b = fs.readFileSync(bloque);
    b[Math.floor(b.length / 2)] ^= 0xff;
    fs.writeFileSync(bloque, b);
    fs.truncateSync(path.join(dir, 'hub.exe'), 100);

    const r = correr(['verifica', dir], env);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^Dañados: 2$/m);
    assert.match(r.stdout, /^ {2}hub\.exe: distinto de lo publicado$/m);
    assert.match(r.stdout, /^ {2}blocks\/00000001\.vkb: distinto de lo publicado$/m);
    assert.match(r.stdout, /^Reparados: 2 /m);
    instalacionCompleta(dir);

    const json = correr(['verifica', dir, '--json'], env);
    const call = correr(['call', 'verifica', JSON.stringify({ dir, cliente: 'hd' })], env);
    assert.equal(json.status, 0);
    const ultima = (s) => JSON.parse(s.trim().split('\n').at(-1));
    assert.deepEqual(ultima(json.stdout), ultima(call.stdout));
    assert.equal(ultima(json.stdout).respuesta.todo_bien, true);
    for (const l of json.stdout.trim().split('\n').slice(0, -1)) {
      assert.equal(JSON.parse(l).evento, 'avance');
    }
  });

  test('un rechazo sale con 1 y su mensaje en stderr', () => {
    const dir = path.join(tmp, 'sinhub');
    const r = correr(['instala', dir], entorno(sinHub.base, path.join(tmp, 'casa-sinhub')));
    assert.equal(r.status, 1, r.stdout);
    assert.match(r.stderr, /^error: el servidor de descargas no esta publicando/m);
    assert.match(r.stdout, /^aviso: el repo no publica «hub\.exe»$/m);
  });

  test('Ctrl-C para limpio y la siguiente ejecución termina la instalación', async () => {
    const dir = path.join(tmp, 'ctrlc');
    const proxy = await proxyContador(muestra.base, (key) => key.startsWith('blocks/'));
    const env = entorno(proxy.base, path.join(tmp, 'casa-ctrlc'));
    try {
      const hijo = spawn(installer, ['instala', dir], { env });
      let salida = '';
      hijo.stdout.on('data', (d) => { salida += d; });
      proxy.congelarEn(200_000, () => hijo.kill('SIGINT'));
      const estado = await new Promise((resolve) => hijo.on('exit', (c) => resolve(c)));
      assert.equal(estado, 130, salida);
      assert.match(salida, /^Interrumpido\. Lo bajado se conserva/m);
      proxy.soltar();

      // The proxy runs in this process, so the blocking run goes to the depot itself.
      const r = correr(['instala', dir], entorno(muestra.base, path.join(tmp, 'casa-ctrlc')));
      assert.equal(r.status, 0, r.stderr);
      instalacionCompleta(dir);
    } finally {
      await proxy.parar();
    }
  });
});
