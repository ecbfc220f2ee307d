// The programs' environment for a fresh player, apart from the machine's: only the origins
// given (an empty VK_BLOQUES_BASE keeps start-up from filling in the build's default block
// store; VK_TIGRIS_BASE and VK_MAX_BLOCKS unset), and a profile (USERPROFILE, with its desktop
// folder) and a data folder (APPDATA) of its own under `casa`.
//
//   const env = entornoDeJugador(path.join(tmp, 'casa'), { depot: d.base });
//   spawnSync(installer, ['call', 'instala', args], { env });
//
// From the shell, the same as lines to evaluate (the folders made likewise):
//
//   lineas=$(node tests/apoyo/jugador.mjs CASA DEPOT [PROPUESTA]); eval "$lineas"
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// What a fresh player's environment sets and unsets: { fijar: { name: value }, quitar: [name] }.
// `depot`: VK_DEPOT_BASE; `ligero`: VK_LIGERO_BASE (by default the depot); `propuesta`: the
// folder proposed to the player (VK_INSTALL_DIR, else unset). Other members are variables of
// their own; one given as undefined is unset.
export function variablesDeJugador(casa, { depot, ligero = depot, propuesta, ...otras } = {}) {
  const todas = {
    VK_DEPOT_BASE: depot,
    VK_LIGERO_BASE: ligero,
    VK_BLOQUES_BASE: '',
    VK_TIGRIS_BASE: undefined,
    VK_MAX_BLOCKS: undefined,
    VK_INSTALL_DIR: propuesta,
    USERPROFILE: path.join(casa, 'perfil'),
    APPDATA: path.join(casa, 'datos'),
    ...otras,
  };
  const fijar = {};
  const quitar = [];
  for (const [nombre, valor] of Object.entries(todas)) {
    if (valor === undefined) quitar.push(nombre);
    else fijar[nombre] = String(valor);
  }
  return { fijar, quitar };
}

// Makes the profile under `casa` (with a desktop folder unless `escritorio` is false) and
// returns this process's environment with the player's variables in place.
export function entornoDeJugador(casa, { escritorio = true, ...opciones } = {}) {
  const { fijar, quitar } = variablesDeJugador(casa, opciones);
  fs.mkdirSync(path.join(fijar.USERPROFILE, escritorio ? 'Desktop' : ''), { recursive: true });
  const env = { ...process.env, ...fijar };
  for (const nombre of quitar) delete env[nombre];
  return env;
}

const comillas = (v) => `'${v.replaceAll("'", "'\\''")}'`;

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [casa, depot, propuesta] = process.argv.slice(2);
  if (!casa || depot === undefined) {
    process.stderr.write('uso: jugador.mjs CASA DEPOT [PROPUESTA]\n');
    process.exit(2);
  }
  const { fijar, quitar } = variablesDeJugador(path.resolve(casa), { depot, propuesta });
  fs.mkdirSync(path.join(fijar.USERPROFILE, 'Desktop'), { recursive: true });
  for (const [nombre, valor] of Object.entries(fijar)) process.stdout.write(`export ${nombre}=${comillas(valor)}\n`);
  process.stdout.write(`unset ${quitar.join(' ')}\n`);
}
