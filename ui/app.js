// The setup page's controller: a machine of steps. It asks the program through window.puente,
// paints the answers and the "avance" events into the page, and translates it. Everything that
// decides what is downloaded lives in the program.
'use strict';

(() => {
  const PASOS = ['idioma', 'terminos', 'carpeta', 'instalando'];
  const CARPETA = 2;
  const INSTALANDO = 3;
  const PAUSA_TECLEO_MS = 450;

  const IDIOMAS = [
    { codigo: 'es', bandera: '🇪🇸', nativo: 'Español', ingles: 'Spanish' },
    { codigo: 'en', bandera: '🇬🇧', nativo: 'English', ingles: 'English' },
    { codigo: 'tr', bandera: '🇹🇷', nativo: 'Türkçe', ingles: 'Turkish' },
  ];

  const TEXTOS = {
    es: {
      locale: 'es-ES',
      sub: 'Instalación',
      paso_idioma: 'Idioma',
      paso_terminos: 'Términos',
      paso_carpeta: 'Carpeta',
      paso_instalando: 'Instalación',
      idioma_titulo: 'Elige tu idioma',
      idioma_sub: 'Se usará en el instalador y quedará guardado para el juego.',
      terminos_titulo: 'Términos de uso',
      terminos_sub: 'Actualizados en agosto de 2026. Léelos antes de continuar.',
      terminos_acepto: 'He leído y acepto los términos',
      carpeta_titulo: '¿Dónde lo instalamos?',
      carpeta_sub: 'Necesitarás espacio libre en ese disco.',
      carpeta_label: 'carpeta de instalación',
      carpeta_examinar: 'Examinar…',
      carpeta_descarga: 'descarga',
      carpeta_libre: 'espacio libre',
      carpeta_version: 'versión',
      inst_titulo: 'Instalando',
      inst_sub: 'No cierres la ventana.',
      fin_titulo: 'Listo',
      fin_titulo_mal: 'No se pudo instalar',
      fin_titulo_verif_mal: 'No se pudo comprobar',
      atras: 'Atrás',
      siguiente: 'Siguiente',
      instalar: 'Instalar',
      jugar: 'Jugar',
      cerrar: 'Cerrar',
      consultando: 'consultando el servidor…',
      sin_espacio: 'No hay espacio suficiente en ese disco.',
      ruta_vacia: 'Escribe una carpeta.',
      aldia: 'Ya está todo al día.',
      fin_ok: 'El juego está instalado. Puedes abrirlo desde el icono del escritorio.',
      fin_sin_acceso: 'El juego está instalado en {dir}, pero no se pudo crear el acceso directo.',
      fin_mal: 'La instalación no pudo terminar.',
      fase_manifest: 'consultando el servidor',
      fase_binaries: 'preparando la carpeta',
      fase_blocks: 'descargando el juego',
      fase_shortcut: 'creando el acceso directo',
      fase_verificar: 'comprobando los archivos',
      verificar: 'Comprobar archivos',
      verif_titulo: 'Comprobando',
      fin_verif_bien: 'Todo está bien: {n} archivos comprobados, nada que reparar.',
      fin_verif_reparado: 'Se repararon {n} archivos; el juego vuelve a estar como se publicó.',
      fin_verif_mal: 'La comprobación no pudo terminar.',
      desinstalar: 'Desinstalar',
      desinst_titulo_confirma: '¿Desinstalar el juego?',
      desinst_sub: 'Se borra lo que la instalación puso en esta carpeta:',
      desinst_queda_titulo: 'Se queda',
      desinst_queda: 'tus partidas, capturas y ajustes, y cualquier archivo que hayas puesto tú. La carpeta solo se borra si queda vacía.',
      desinst_va_titulo: 'Se va',
      desinst_va: 'los archivos del juego y el acceso directo del escritorio.',
      desinst_si: 'Desinstalar',
      cancelar: 'Cancelar',
      desinst_titulo: 'Desinstalando',
      fase_desinstalar: 'borrando los archivos del juego',
      archivos_de: '{n} de {t} archivos',
      fin_titulo_desinst: 'Desinstalado',
      fin_titulo_desinst_mal: 'No se pudo desinstalar',
      fin_desinst: 'El juego se borró de {dir}.',
      fin_desinst_quedan: 'Se conservan {n} archivos tuyos en la carpeta.',
      fin_desinst_vacia: 'La carpeta quedó vacía y se borró.',
      fin_desinst_mal: 'La desinstalación no pudo terminar; lo que queda se borra al intentarlo de nuevo.',
      quedan: 'quedan {t}',
      pausar: 'Pausar',
      reanudar: 'Reanudar',
      inst_pausa: 'En pausa',
      pausa_log: 'En pausa: lo descargado se conserva y la descarga sigue desde ahí.',
      limite_label: 'límite',
      limite_ninguno: 'sin límite',
      cliente_label: 'cliente',
      cliente_hd: 'HD Remaster',
      cliente_hd_sub: '≈18 GB · texturas reescaladas y modelos refinados; luce en pantallas 2K o grandes',
      cliente_ligero: 'Ligero',
      cliente_ligero_sub: '≈4,5 GB · el mismo juego con las texturas y modelos originales',
      tema: 'Cambiar tema',
      minimizar: 'Minimizar',
      cerrar_ventana: 'Cerrar',
      pasos: 'Pasos',
      registro: 'Registro de la instalación',
    },
    en: {
      locale: 'en-GB',
      sub: 'Setup',
      paso_idioma: 'Language',
      paso_terminos: 'Terms',
      paso_carpeta: 'Folder',
      paso_instalando: 'Install',
      idioma_titulo: 'Choose your language',
      idioma_sub: 'Used by the installer, and saved for the game.',
      terminos_titulo: 'Terms of use',
      terminos_sub: 'Last updated August 2026. Please read this before continuing.',
      terminos_acepto: 'I have read and accept the terms',
      carpeta_titulo: 'Where should we install it?',
      carpeta_sub: 'You will need free space on that drive.',
      carpeta_label: 'install folder',
      carpeta_examinar: 'Browse…',
      carpeta_descarga: 'download',
      carpeta_libre: 'free space',
      carpeta_version: 'version',
      inst_titulo: 'Installing',
      inst_sub: 'Please keep this window open.',
      fin_titulo: 'Done',
      fin_titulo_mal: 'Installation failed',
      fin_titulo_verif_mal: 'Verification failed',
      atras: 'Back',
      siguiente: 'Next',
      instalar: 'Install',
      jugar: 'Play',
      cerrar: 'Close',
      consultando: 'contacting the server…',
      sin_espacio: 'Not enough space on that drive.',
      ruta_vacia: 'Enter a folder.',
      aldia: 'Everything is already up to date.',
      fin_ok: 'The game is installed. Open it from the desktop icon.',
      fin_sin_acceso: 'The game is installed in {dir}, but the shortcut could not be created.',
      fin_mal: 'The installation could not finish.',
      fase_manifest: 'contacting the server',
      fase_binaries: 'preparing the folder',
      fase_blocks: 'downloading the game',
      fase_shortcut: 'creating the shortcut',
      fase_verificar: 'checking the files',
      verificar: 'Verify files',
      verif_titulo: 'Verifying',
      fin_verif_bien: 'All good: {n} files checked, nothing to repair.',
      fin_verif_reparado: '{n} files were repaired; the game is as published again.',
      fin_verif_mal: 'The check could not finish.',
      desinstalar: 'Uninstall',
      desinst_titulo_confirma: 'Uninstall the game?',
      desinst_sub: 'What the install put in this folder is deleted:',
      desinst_queda_titulo: 'Stays',
      desinst_queda: 'your saves, screenshots and settings, and any file you put there yourself. The folder is only removed if it is left empty.',
      desinst_va_titulo: 'Goes',
      desinst_va: 'the game files and the desktop shortcut.',
      desinst_si: 'Uninstall',
      cancelar: 'Cancel',
      desinst_titulo: 'Uninstalling',
      fase_desinstalar: 'deleting the game files',
      archivos_de: '{n} of {t} files',
      fin_titulo_desinst: 'Uninstalled',
      fin_titulo_desinst_mal: 'Uninstall failed',
      fin_desinst: 'The game was removed from {dir}.',
      fin_desinst_quedan: '{n} files of yours stay in the folder.',
      fin_desinst_vacia: 'The folder was left empty and was removed.',
      fin_desinst_mal: 'The uninstall could not finish; what is left goes when you try again.',
      quedan: '{t} left',
      pausar: 'Pause',
      reanudar: 'Resume',
      inst_pausa: 'Paused',
      pausa_log: 'Paused: what was downloaded is kept and the download goes on from there.',
      limite_label: 'limit',
      limite_ninguno: 'no limit',
      cliente_label: 'client',
      cliente_hd: 'HD Remaster',
      cliente_hd_sub: '≈18 GB · upscaled textures and refined models; shines on 2K or large screens',
      cliente_ligero: 'Light',
      cliente_ligero_sub: '≈4.5 GB · the same game with the original textures and models',
      tema: 'Switch theme',
      minimizar: 'Minimise',
      cerrar_ventana: 'Close',
      pasos: 'Steps',
      registro: 'Installation log',
    },
    tr: {
      locale: 'tr-TR',
      sub: 'Kurulum',
      paso_idioma: 'Dil',
      paso_terminos: 'Koşullar',
      paso_carpeta: 'Klasör',
      paso_instalando: 'Kurulum',
      idioma_titulo: 'Dilini seç',
      idioma_sub: 'Kurulumda kullanılır ve oyun için kaydedilir.',
      terminos_titulo: 'Kullanım koşulları',
      terminos_sub: "Ağustos 2026'da güncellendi. Devam etmeden önce okuyun.",
      terminos_acepto: 'Koşulları okudum ve kabul ediyorum',
      carpeta_titulo: 'Nereye kuralım?',
      carpeta_sub: 'O diskte boş alana ihtiyacın olacak.',
      carpeta_label: 'kurulum klasörü',
      carpeta_examinar: 'Gözat…',
      carpeta_descarga: 'indirme',
      carpeta_libre: 'boş alan',
      carpeta_version: 'sürüm',
      inst_titulo: 'Kuruluyor',
      inst_sub: 'Lütfen pencereyi kapatma.',
      fin_titulo: 'Hazır',
      fin_titulo_mal: 'Kurulum başarısız',
      fin_titulo_verif_mal: 'Doğrulama başarısız',
      atras: 'Geri',
      siguiente: 'İleri',
      instalar: 'Kur',
      jugar: 'Oyna',
      cerrar: 'Kapat',
      consultando: 'sunucuya bağlanılıyor…',
      sin_espacio: 'Bu diskte yeterli alan yok.',
      ruta_vacia: 'Bir klasör yaz.',
      aldia: 'Her şey zaten güncel.',
      fin_ok: 'Oyun kuruldu. Masaüstündeki simgeden açabilirsin.',
      fin_sin_acceso: 'Oyun {dir} klasörüne kuruldu, ancak kısayol oluşturulamadı.',
      fin_mal: 'Kurulum tamamlanamadı.',
      fase_manifest: 'sunucuya bağlanılıyor',
      fase_binaries: 'klasör hazırlanıyor',
      fase_blocks: 'oyun indiriliyor',
      fase_shortcut: 'kısayol oluşturuluyor',
      fase_verificar: 'dosyalar denetleniyor',
      verificar: 'Dosyaları doğrula',
      verif_titulo: 'Doğrulanıyor',
      fin_verif_bien: 'Her şey yolunda: {n} dosya denetlendi, onarılacak bir şey yok.',
      fin_verif_reparado: '{n} dosya onarıldı; oyun yeniden yayımlandığı gibi.',
      fin_verif_mal: 'Denetim tamamlanamadı.',
      desinstalar: 'Kaldır',
      desinst_titulo_confirma: 'Oyun kaldırılsın mı?',
      desinst_sub: 'Kurulumun bu klasöre koyduğu her şey silinir:',
      desinst_queda_titulo: 'Kalanlar',
      desinst_queda: 'kayıtların, ekran görüntülerin, ayarların ve kendi koyduğun her dosya. Klasör yalnızca boş kalırsa silinir.',
      desinst_va_titulo: 'Gidenler',
      desinst_va: 'oyun dosyaları ve masaüstü kısayolu.',
      desinst_si: 'Kaldır',
      cancelar: 'Vazgeç',
      desinst_titulo: 'Kaldırılıyor',
      fase_desinstalar: 'oyun dosyaları siliniyor',
      archivos_de: '{n} / {t} dosya',
      fin_titulo_desinst: 'Kaldırıldı',
      fin_titulo_desinst_mal: 'Kaldırma başarısız',
      fin_desinst: 'Oyun {dir} klasöründen kaldırıldı.',
      fin_desinst_quedan: 'Klasörde sana ait {n} dosya korundu.',
      pausar: 'Duraklat',
      reanudar: 'Sürdür',
      inst_pausa: 'Duraklatıldı',
      pausa_log: 'Duraklatıldı: inenler korunur ve indirme kaldığı yerden sürer.',
      limite_label: 'sınır',
      limite_ninguno: 'sınırsız',
      fin_desinst_vacia: 'Klasör boş kaldı ve silindi.',
      fin_desinst_mal: 'Kaldırma tamamlanamadı; kalanlar yeniden denediğinde silinir.',
      quedan: '{t} kaldı',
      cliente_label: 'istemci',
      cliente_hd: 'HD Remaster',
      cliente_hd_sub: '≈18 GB · yükseltilmiş dokular ve iyileştirilmiş modeller; 2K veya büyük ekranlarda parlar',
      cliente_ligero: 'Hafif',
      cliente_ligero_sub: '≈4,5 GB · orijinal doku ve modellerle aynı oyun',
      tema: 'Temayı değiştir',
      minimizar: 'Küçült',
      cerrar_ventana: 'Kapat',
      pasos: 'Adımlar',
      registro: 'Kurulum kaydı',
    },
  };

  // Without the window shell (a page opened on its own) every command fails and nothing is
  // emitted: the page still draws and translates.
  const puente = window.puente || {
    invocar: () => Promise.reject('sin conexión con el instalador'),
    escuchar: () => () => {},
    ventana: { minimizar() {}, cerrar() {} },
  };

  // ---- State ----
  let paso = 0;
  let idioma = 'es';
  let resumen = null;
  let respondida = null; // the folder and client that `resumen` answers for
  let instalando = false;
  let termino = null;
  let confirmando = false; // the uninstall confirmation is on screen
  let desinstalacion = false; // the run on screen (or its result) is an uninstall
  let comprobacion = false; // the run on screen (or its result) is a check of the files
  let enInstalacion = false; // the run on screen is an install: it may be paused and limited
  let pausado = false; // the install stopped on the player's request; Resume starts it again
  let pidiendoPausa = false;
  let desdeLaLista = false; // opened by the system's list of programs on the confirmation
  let consultaEnCurso = 0;
  let avanzando = false;
  let proponiendo = false;
  let eligiendo = false;
  let tecleo = null;
  let mostrado = 0;
  let totalVisto = 0; // the last total of the progress events; 0 before the first
  let libre = 0; // free bytes of the last measurement; 0 when not reported
  let pantallaMostrada = null;

  // ---- Elements ----
  const $ = (id) => document.getElementById(id);
  const raiz = document.documentElement;
  const ruta = $('ruta');
  const acepto = $('acepto');
  const btnAtras = $('btn-atras');
  const btnSiguiente = $('btn-siguiente');
  const btnVerificar = $('btn-verificar');
  const btnDesinstalar = $('btn-desinstalar');
  const campoCliente = $('campo-cliente');
  const carpetaErr = $('carpeta-err');
  const rBytes = $('r-bytes');
  const rLibre = $('r-libre');
  const rVersion = $('r-version');
  const vInstalando = $('v-instalando');
  const vFin = $('v-fin');
  const finSub = $('fin-sub');
  const finErr = $('fin-err');
  const log = $('log');
  const btnPausa = $('btn-pausa');
  const selLimite = $('limite');

  const t = (clave) => TEXTOS[idioma][clave] ?? '';
  const rellena = (texto, marca, valor) => texto.replace(marca, () => valor);
  const mostrar = (el, si) => el.classList.toggle('hidden', !si);
  const seVe = (el) => el.getClientRects().length > 0;
  const dirActual = () => ruta.value.trim();
  const clienteActual = () => document.querySelector('input[name="cliente"]:checked')?.value ?? 'hd';
  const textoDe = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e ?? ''));
  const numero = (v) => {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  };

  // ---- Formatting, in the language's locale ----
  function cifra(valor, decimales) {
    return new Intl.NumberFormat(t('locale'), {
      minimumFractionDigits: decimales,
      maximumFractionDigits: decimales,
    }).format(valor);
  }

  function tam(bytes) {
    const unidades = ['B', 'KB', 'MB', 'GB', 'TB'];
    let v = numero(bytes);
    let u = 0;
    while (v >= 1024 && u < unidades.length - 1) {
      v /= 1024;
      u++;
    }
    return `${cifra(v, u === 0 ? 0 : 2)} ${unidades[u]}`;
  }

  function pct(hecho, total) {
    const p = total > 0 ? Math.min((hecho / total) * 100, 100) : 0;
    return `${cifra(p, 2)} %`;
  }

  function reloj(segundos) {
    if (!Number.isFinite(segundos) || segundos <= 0) return '';
    const s = Math.round(segundos);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const dos = (n) => String(n).padStart(2, '0');
    return h > 0 ? `${h}:${dos(m)}:${dos(s % 60)}` : `${m}:${dos(s % 60)}`;
  }

  // ---- Log ----
  function apunta(texto, mal) {
    const linea = document.createElement('div');
    linea.textContent = String(texto ?? '');
    if (mal) linea.className = 'mal';
    log.append(linea);
    log.scrollTop = log.scrollHeight;
  }

  // ---- Language ----
  function montaIdiomas() {
    const lista = $('idiomas');
    const teniaFoco = lista.contains(document.activeElement);
    lista.replaceChildren();
    for (const l of IDIOMAS) {
      const boton = document.createElement('button');
      boton.type = 'button';
      boton.className = l.codigo === idioma ? 'idioma sel' : 'idioma';
      boton.setAttribute('aria-pressed', String(l.codigo === idioma));
      for (const [clase, texto] of [['band', l.bandera], ['nat', l.nativo], ['en', l.ingles]]) {
        const s = document.createElement('span');
        s.className = clase;
        s.textContent = texto;
        boton.append(s);
      }
      boton.querySelector('.band').setAttribute('aria-hidden', 'true');
      boton.querySelector('.nat').lang = l.codigo;
      boton.querySelector('.en').lang = 'en';
      boton.addEventListener('click', () => {
        idioma = l.codigo;
        montaIdiomas();
        traduce();
      });
      lista.append(boton);
      if (teniaFoco && l.codigo === idioma) boton.focus();
    }
  }

  function traduce() {
    const textos = TEXTOS[idioma];
    raiz.lang = idioma;
    $('tb-sub').textContent = textos.sub;
    for (const el of document.querySelectorAll('[data-t]')) {
      const texto = Object.hasOwn(textos, el.dataset.t) ? textos[el.dataset.t] : '';
      if (texto) el.textContent = texto;
    }
    // Names without visible text (the title-bar glyphs, the step list, the log).
    for (const el of document.querySelectorAll('[data-t-nombre]')) {
      const nombre = Object.hasOwn(textos, el.dataset.tNombre) ? textos[el.dataset.tNombre] : '';
      if (!nombre) continue;
      el.setAttribute('aria-label', nombre);
      if (el.hasAttribute('title')) el.title = nombre;
    }
    montaLimites(numero(selLimite.value));
    const terminos = typeof TERMINOS !== 'undefined' ? TERMINOS[idioma] : '';
    $('terminos').innerHTML = terminos || '';
    pintaProgreso();
    pinta();
  }

  // ---- Repaint ----
  // The room the install checks itself before its first byte; a reply without it (an older
  // core) falls back to the download size.
  function faltaEspacio() {
    if (resumen === null || libre <= 0) return false;
    const necesario =
      resumen.espacio_necesario !== undefined ? resumen.espacio_necesario : resumen.bytes;
    return numero(necesario) > libre;
  }

  // The reply must answer for the folder and client now chosen: while the player types or
  // switches the client, the previous answer no longer says what Install would do.
  function respuestaVigente() {
    return resumen !== null && respondida !== null &&
      respondida.dir === dirActual() && respondida.cliente === clienteActual();
  }

  function puedeInstalar() {
    return respuestaVigente() && resumen.estado !== 'error' && dirActual() !== '' && !faltaEspacio();
  }

  function pantallaActual() {
    if (termino !== null) return vFin;
    return confirmando ? $('v-desinstalar') : $(`v-${PASOS[paso]}`);
  }

  // The status query knows a folder that holds an install: it is up to date or due an update.
  function hayInstalacion() {
    return respuestaVigente() && (resumen.estado === 'aldia' || resumen.estado === 'actualizar');
  }

  // After a change of screen the new screen's heading takes the focus, so keyboard and screen
  // reader users land at its start; a control that has just been hidden or disabled never
  // keeps it (the focus would otherwise fall back to the page and Tab restart from the top).
  function cuidaFoco() {
    const pantalla = pantallaActual();
    const titulo = pantalla.querySelector('h1');
    if (pantallaMostrada === null) {
      pantallaMostrada = pantalla; // the first paint leaves the focus where the window put it
      return;
    }
    if (pantalla !== pantallaMostrada) {
      pantallaMostrada = pantalla;
      titulo.focus();
      return;
    }
    const activo = document.activeElement;
    if (activo && activo !== document.body && (activo.disabled || !seVe(activo))) titulo.focus();
  }

  // What a disabled Next waits for, so the reason is read out with the button.
  function motivo(habilitado) {
    if (habilitado) return null;
    if (paso === 1) return 'terminos-acepto';
    if (paso === CARPETA) return seVe(carpetaErr) ? 'carpeta-err' : 'r-bytes';
    return null;
  }

  function pinta() {
    PASOS.forEach((nombre, i) => {
      mostrar($(`v-${nombre}`), i === paso && !(confirmando && i === CARPETA));
      const item = document.querySelector(`#pasos li[data-paso="${nombre}"]`);
      item.classList.toggle('activo', i === paso);
      item.classList.toggle('hecho', i < paso);
      if (i === paso) item.setAttribute('aria-current', 'step');
      else item.removeAttribute('aria-current');
    });
    const hayResultado = termino !== null;
    mostrar($('v-desinstalar'), confirmando);
    mostrar(vFin, hayResultado);
    if (hayResultado) mostrar(vInstalando, false);
    const [bien, mal] = desinstalacion ? ['fin_titulo_desinst', 'fin_titulo_desinst_mal']
      : comprobacion ? ['fin_titulo', 'fin_titulo_verif_mal'] : ['fin_titulo', 'fin_titulo_mal'];
    $('fin-titulo').textContent = t(termino === false ? mal : bien);
    $('fin-marca').textContent = termino === false ? '✕' : '✓';

    mostrar($('mando'), enInstalacion && !hayResultado);
    btnPausa.textContent = t(pausado ? 'reanudar' : 'pausar');
    if (pausado) $('inst-sub').textContent = t('inst_pausa');
    mostrar(btnAtras, !(paso === 0 || instalando || hayResultado));
    btnAtras.textContent = t(confirmando ? 'cancelar' : 'atras');
    mostrar(btnDesinstalar, paso === CARPETA && !instalando && !hayResultado && !confirmando &&
                            hayInstalacion());
    mostrar(btnSiguiente, !instalando);
    // An up-to-date folder can still be damaged on disk: offer to check it by content.
    mostrar(btnVerificar, paso === CARPETA && !instalando && !hayResultado && !confirmando &&
                          resumen !== null && resumen.estado === 'aldia');
    let clave = 'siguiente';
    let habilitado = true;
    if (hayResultado) {
      clave = termino && !desinstalacion ? 'jugar' : 'cerrar';
    } else if (confirmando) {
      clave = 'desinst_si';
    } else if (paso === CARPETA) {
      clave = 'instalar';
      habilitado = puedeInstalar();
    } else if (paso === 1) {
      habilitado = acepto.checked;
    }
    btnSiguiente.textContent = t(clave);
    btnSiguiente.disabled = !habilitado || avanzando;
    const por = confirmando ? null : motivo(habilitado);
    if (por) btnSiguiente.setAttribute('aria-describedby', por);
    else btnSiguiente.removeAttribute('aria-describedby');
    cuidaFoco();
  }

  // ---- Status query ----
  function consultaFallida(turno, e) {
    if (turno !== consultaEnCurso) return;
    // The previous reply stays, but the player learns why Install waits.
    carpetaErr.textContent = textoDe(e);
    mostrar(carpetaErr, true);
    pinta();
  }

  async function consulta() {
    const dir = dirActual();
    const cliente = clienteActual();
    mostrar(carpetaErr, false);
    // Every query, a blank one too, makes the replies of the earlier ones stale.
    const turno = ++consultaEnCurso;
    if (dir === '') {
      resumen = null;
      respondida = null;
      rBytes.textContent = '—';
      rVersion.textContent = '—';
      carpetaErr.textContent = t('ruta_vacia');
      mostrar(carpetaErr, true);
      pinta();
      return;
    }

    let espacio;
    try {
      espacio = await puente.invocar('espacio', { dir });
    } catch (e) {
      consultaFallida(turno, e);
      return;
    }
    // The free space of a folder the player has already typed past would be misleading.
    if (turno !== consultaEnCurso) return;
    const hayDato = Boolean(espacio && espacio.hay_dato === true);
    libre = hayDato ? numero(espacio.libre) : 0;
    rLibre.textContent = hayDato ? tam(libre) : '—';
    rBytes.textContent = t('consultando');

    let r;
    try {
      r = await puente.invocar('consulta', { dir, cliente });
    } catch (e) {
      consultaFallida(turno, e);
      return;
    }
    if (turno !== consultaEnCurso) return; // overtaken by a newer query

    resumen = r && typeof r === 'object' ? r : { estado: 'error', error: '' };
    respondida = { dir, cliente };
    if (resumen.estado === 'error') {
      rBytes.textContent = '—';
      carpetaErr.textContent = typeof resumen.error === 'string' ? resumen.error : '';
      mostrar(carpetaErr, true);
    } else {
      const bytes = numero(resumen.bytes);
      rBytes.textContent = bytes > 0 ? tam(bytes) : t('aldia');
      rVersion.textContent = String(resumen.version ?? '—');
      if (faltaEspacio()) {
        carpetaErr.textContent = t('sin_espacio');
        mostrar(carpetaErr, true);
      }
    }
    pinta();
  }

  function consultaTrasPausa() {
    clearTimeout(tecleo);
    tecleo = setTimeout(() => {
      tecleo = null;
      consulta();
    }, PAUSA_TECLEO_MS);
  }

  function consultaYa() {
    clearTimeout(tecleo);
    tecleo = null;
    consulta();
  }

  async function examinar() {
    if (eligiendo) return; // the picker is already open
    eligiendo = true;
    let elegida;
    try {
      elegida = await puente.invocar('elige_carpeta', { actual: ruta.value });
    } catch (e) {
      return;
    } finally {
      eligiendo = false;
    }
    if (typeof elegida !== 'string' || elegida === '') return; // cancelled
    ruta.value = elegida;
    consultaYa();
  }

  // First arrival at the folder step with an empty box: the proposal, then its query. Not
  // under the Next guard, so Back and Next stay free while the server answers.
  async function proponCarpeta() {
    if (proponiendo) return;
    proponiendo = true;
    let propuesto = '';
    try {
      propuesto = await puente.invocar('destino_propuesto', {});
    } catch (e) {
      // no proposal: the empty box asks the player for a folder
    }
    proponiendo = false;
    if (typeof propuesto === 'string' && dirActual() === '') ruta.value = propuesto;
    await consulta();
  }

  // ---- Install ----
  function pintaProgreso() {
    const total = totalVisto;
    const fraccion = total > 0 ? mostrado / total : 0;
    const porcentaje = pct(mostrado, total);
    // The uninstall counts files, the install and the check bytes.
    const bytes = desinstalacion
      ? rellena(rellena(t('archivos_de'), '{n}', cifra(mostrado, 0)), '{t}', cifra(total, 0))
      : `${tam(mostrado)} / ${tam(total)}`;
    $('prog-bar').style.width = `${fraccion * 100}%`;
    $('inst-pct').textContent = porcentaje;
    $('inst-bytes').textContent = bytes;
    const barra = $('prog');
    barra.setAttribute('aria-valuenow', String(Math.round(fraccion * 10000) / 100));
    barra.setAttribute('aria-valuetext', `${porcentaje} · ${bytes}`);
  }

  async function instala() {
    const dir = dirActual();
    instalando = true;
    enInstalacion = true;
    if (pausado) $('inst-sub').textContent = t('inst_sub');
    pausado = false;
    paso = INSTALANDO;
    pinta();
    try {
      const r = await puente.invocar('instala', { dir, idioma, cliente: clienteActual() });
      if (r === 'pausa') {
        // Stopped on request: the screen stays, Resume starts the install again and the core
        // goes on from the bytes it kept.
        pausado = true;
        pidiendoPausa = false;
        apunta(t('pausa_log'), false);
        pinta();
        return;
      }
      acaba(r === true ? t('fin_ok') : rellena(t('fin_sin_acceso'), '{dir}', dir));
    } catch (e) {
      fracasa(t('fin_mal'), e);
    }
  }

  // ---- Pause and speed limit ----
  async function pausaOReanuda() {
    if (!enInstalacion || termino !== null) return;
    if (pausado) {
      instala();
      return;
    }
    if (pidiendoPausa) return; // one request at a time; the install's reply ends it
    pidiendoPausa = true;
    try {
      // false: the install ended meanwhile, and its reply says how.
      if ((await puente.invocar('pausa', {})) !== true) pidiendoPausa = false;
    } catch (e) {
      pidiendoPausa = false;
    }
  }

  function textoLimite(bytes) {
    if (bytes <= 0) return t('limite_ninguno');
    if (bytes % 2 ** 20 === 0) return `${cifra(bytes / 2 ** 20, 0)} MB/s`;
    if (bytes % 1024 === 0) return `${cifra(bytes / 1024, 0)} KB/s`;
    return `${tam(bytes)}/s`;
  }

  // The choices, and the limit in force among them even when it is none of them (set by the
  // environment or the command line).
  function montaLimites(actual) {
    const valores = [0, 512 * 1024, 2 ** 20, 2 * 2 ** 20, 5 * 2 ** 20, 10 * 2 ** 20, 20 * 2 ** 20];
    if (!valores.includes(actual)) valores.push(actual);
    valores.sort((a, b) => a - b);
    selLimite.replaceChildren(...valores.map((v) => {
      const o = document.createElement('option');
      o.value = String(v);
      o.textContent = textoLimite(v);
      return o;
    }));
    selLimite.value = String(actual);
  }

  async function cambiaLimite() {
    const pedido = selLimite.value;
    try {
      montaLimites(numero(await puente.invocar('limita', { valor: pedido })));
    } catch (e) {
      apunta(textoDe(e), true);
    }
  }

  // The result screen after an install or a check: its sentence, or the failure and its text.
  function acaba(frase) {
    termino = true;
    finSub.textContent = frase;
    vFin.classList.remove('mal');
    mostrar(finErr, false);
    instalando = false;
    pinta();
  }
  function fracasa(frase, e) {
    const texto = textoDe(e);
    termino = false;
    vFin.classList.add('mal');
    finSub.textContent = frase;
    finErr.textContent = texto;
    mostrar(finErr, true);
    apunta(texto, true);
    instalando = false;
    pinta();
  }

  // ---- Verify and repair ----
  async function verifica() {
    const dir = dirActual();
    comprobacion = true;
    instalando = true;
    paso = INSTALANDO;
    document.querySelector('#v-instalando h1').textContent = t('verif_titulo');
    pinta();
    try {
      const r = await puente.invocar('verifica', { dir, cliente: clienteActual() });
      const revisados = r && r.revisados ? numero(r.revisados.bloques) + numero(r.revisados.binarios) : 0;
      const reparados = r && Array.isArray(r.reparados) ? r.reparados.length : 0;
      acaba(r && r.todo_bien
        ? rellena(t('fin_verif_bien'), '{n}', String(revisados))
        : rellena(t('fin_verif_reparado'), '{n}', String(reparados)));
    } catch (e) {
      fracasa(t('fin_verif_mal'), e);
    }
  }

  // ---- Uninstall ----
  function confirmaDesinstalar() {
    $('desinst-dir').textContent = dirActual();
    confirmando = true;
    pinta();
  }

  async function desinstala() {
    const dir = dirActual();
    confirmando = false;
    desinstalacion = true;
    instalando = true;
    paso = INSTALANDO;
    document.querySelector('#v-instalando h1').textContent = t('desinst_titulo');
    pintaProgreso();
    pinta();
    try {
      const r = await puente.invocar('desinstala', { dir });
      const frases = [rellena(t('fin_desinst'), '{dir}', dir)];
      const quedan = r ? numero(r.total_conservados) : 0;
      if (quedan > 0) frases.push(rellena(t('fin_desinst_quedan'), '{n}', cifra(quedan, 0)));
      if (r && r.carpeta_borrada === true) frases.push(t('fin_desinst_vacia'));
      for (const nombre of (r && Array.isArray(r.conservados) ? r.conservados : [])) apunta(nombre, false);
      acaba(frases.join(' '));
    } catch (e) {
      fracasa(t('fin_desinst_mal'), e);
    }
  }

  function alAvance(evento) {
    const a = evento && evento.payload;
    if (!a || typeof a !== 'object') return;
    if (a.fase === 'aviso') {
      apunta(a.aviso, true);
      return;
    }
    const etapa = `fase_${a.fase}`;
    // A late event of a paused run does not take "paused" off the stage line.
    if (!pausado && Object.hasOwn(TEXTOS[idioma], etapa)) $('inst-sub').textContent = TEXTOS[idioma][etapa];
    if (typeof a.archivo === 'string' && a.archivo !== '') {
      $('inst-archivo').textContent = a.archivo;
      apunta(a.archivo, false);
    }
    const total = numero(a.total);
    if (total > 0) {
      // A retried transfer may report fewer bytes: the bar never moves back.
      mostrado = Math.min(Math.max(mostrado, numero(a.bajado)), total);
      totalVisto = total;
      pintaProgreso();
    }
    const mbps = numero(a.mbps);
    if (mbps > 0.01) {
      $('inst-vel').textContent = `${cifra(mbps, 2)} MB/s`;
      const queda = reloj((total - mostrado) / (mbps * 1e6));
      $('inst-eta').textContent = queda ? rellena(t('quedan'), '{t}', queda) : '';
    }
  }

  // ---- Next and Back ----
  async function siguiente() {
    // One Next at a time; while one is carried out the button is disabled, not deaf.
    if (avanzando || btnSiguiente.disabled) return;
    avanzando = true;
    try {
      if (termino !== null) {
        pinta();
        if (termino && !desinstalacion) await puente.invocar('lanza_hub', { dir: dirActual() });
        puente.ventana.cerrar();
        return;
      }
      if (confirmando) {
        await desinstala();
        return;
      }
      if (paso === CARPETA) {
        await instala();
        return;
      }
      paso = Math.min(paso + 1, PASOS.length - 1);
      pinta();
      if (paso === CARPETA && dirActual() === '') proponCarpeta();
    } catch (e) {
      // a rejected hub launch leaves the result screen as it is, Play can be pressed again
    } finally {
      avanzando = false;
      pinta();
    }
  }

  function atras() {
    if (confirmando) {
      confirmando = false; // back to the folder, nothing touched
      // Opened to uninstall, the terms were never shown: an install starts from the first step.
      if (desdeLaLista) paso = 0;
      desdeLaLista = false;
      pinta();
      return;
    }
    paso = Math.max(paso - 1, 0);
    pinta();
  }

  // ---- Start ----
  // A browser's window, where the page stands in for the installer's own, cannot be minimised
  // from the page: its button goes.
  if (typeof puente.ventana.minimizar === 'function') {
    $('win-min').addEventListener('click', () => puente.ventana.minimizar());
  } else {
    $('win-min').hidden = true;
  }
  $('win-close').addEventListener('click', () => puente.ventana.cerrar());
  $('btn-tema').addEventListener('click', () => {
    raiz.dataset.theme = raiz.dataset.theme === 'claro' ? 'oscuro' : 'claro';
  });
  // The second click of a double click is not a second press: it must not skip a step.
  btnSiguiente.addEventListener('click', (e) => {
    if (e.detail > 1) return;
    siguiente();
  });
  btnAtras.addEventListener('click', atras);
  btnVerificar.addEventListener('click', () => {
    if (avanzando || instalando) return;
    verifica();
  });
  btnDesinstalar.addEventListener('click', () => {
    if (avanzando || instalando) return;
    confirmaDesinstalar();
  });
  acepto.addEventListener('change', pinta);
  btnPausa.addEventListener('click', pausaOReanuda);
  selLimite.addEventListener('change', cambiaLimite);
  $('btn-examinar').addEventListener('click', examinar);
  ruta.addEventListener('input', () => {
    // Until the query of the new text answers, the figure says that the server is asked.
    if (dirActual() !== '' && !respuestaVigente()) rBytes.textContent = t('consultando');
    consultaTrasPausa();
    pinta();
  });
  // Enter works like Space on the check box and the options, and asks at once in the path box.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.repeat) return;
    const el = e.target;
    if (el === ruta) {
      e.preventDefault();
      consultaYa();
    } else if (el instanceof HTMLInputElement && (el.type === 'checkbox' || el.type === 'radio')) {
      e.preventDefault();
      el.click();
    }
  });
  for (const opcion of document.querySelectorAll('input[name="cliente"]')) {
    opcion.addEventListener('change', () => {
      pinta();
      consulta();
    });
  }
  puente.invocar('ligero_disponible', {}).then(
    (si) => mostrar(campoCliente, si === true),
    () => {},
  );

  puente.escuchar('avance', alAvance);
  puente.invocar('limite', {}).then((bytes) => montaLimites(numero(bytes)), () => {});

  const preferido = String(navigator.language || 'es').slice(0, 2).toLowerCase();
  if (Object.hasOwn(TEXTOS, preferido)) idioma = preferido;

  // Started by the system's list of installed programs: the uninstall confirmation for the
  // folder the address names ("#desinstalar=" and the folder, percent-encoded).
  function abreDesinstalar() {
    const marca = '#desinstalar=';
    if (!location.hash.startsWith(marca)) return;
    let dir = '';
    try {
      dir = decodeURIComponent(location.hash.slice(marca.length)).trim();
    } catch (e) {
      return; // a malformed address opens the first step
    }
    if (dir === '') return;
    ruta.value = dir;
    paso = CARPETA;
    desdeLaLista = true;
    confirmaDesinstalar();
    consulta();
  }

  montaIdiomas();
  traduce();
  abreDesinstalar();
})();
