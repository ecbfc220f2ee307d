// The terms of use, one HTML fragment per language. They are the terms that the web site
// publishes: the English text is the reference wording, the Spanish and Turkish texts are its
// translations, and a change on the web site is made here too. The controller puts the
// fragment of the current language into the terms box.
'use strict';

var TERMINOS = {
  en: `
<h2>1. What Vorn &amp; Kethe is</h2>
<p>Vorn &amp; Kethe is a fan-made, non-commercial private server for a well-known MMORPG first released around 2005 (<em>“the game”</em>). We claim no rights in the game’s client, art or other intellectual property, which belong to their respective owners. <strong>Vorn &amp; Kethe is not affiliated with, endorsed by or in any way connected to the game’s publisher or any of its licensees.</strong></p>
<p>What is ours is what we built independently and from scratch: the server software, the world logic that runs on it, and our web site.</p>
<h2>2. Eligibility</h2>
<p>You may register only if you can lawfully accept these terms and you meet any minimum age set by the law where you live.</p>
<h2>3. Your account</h2>
<p>You are responsible for your login credentials and for any wallet you use to sign in. Do not share your login with anyone. If you lose a wallet, we cannot restore it for you.</p>
<p>We may suspend or close an account that breaks these terms, exploits bugs or faults, trades for real money outside the mechanisms we offer, abuses other players or disrupts the service.</p>
<h2>4. Service availability</h2>
<p><strong>Vorn &amp; Kethe is in open beta.</strong> We do not guarantee uptime, that your data will be kept, or that features will stay as they are. We will give notice before any reset.</p>
<h2>5. No warranty</h2>
<p>The service is provided “as is”, without warranty of any kind. We are not liable for lost progress, items or virtual currency.</p>
<h2>6. Changes to these terms</h2>
<p>We may change these terms. When a change is material, the date shown at the top is updated. By continuing to use the service you accept the terms as changed.</p>
<h2>7. Contact</h2>
<p>Questions about these terms are welcome through our <em>support page</em>.</p>
`,

  es: `
<h2>1. Qué es Vorn &amp; Kethe</h2>
<p>Vorn &amp; Kethe es un servidor privado hecho por aficionados y sin ánimo de lucro para un conocido MMORPG publicado hacia 2005 (<em>«el juego»</em>). No reclamamos ningún derecho sobre el cliente, el arte ni el resto de la propiedad intelectual del juego, que pertenecen a sus respectivos titulares. <strong>Vorn &amp; Kethe no está afiliado a la editora del juego ni a ninguno de sus licenciatarios, no cuenta con su respaldo y no guarda ningún vínculo con ellos.</strong></p>
<p>Lo nuestro es lo que hemos construido de forma independiente y desde cero: el software del servidor, la lógica del mundo que corre sobre él y nuestro sitio web.</p>
<h2>2. Quién puede registrarse</h2>
<p>Solo puedes registrarte si puedes aceptar estos términos conforme a la ley y cumples la edad mínima que fije la ley del lugar donde vives.</p>
<h2>3. Tu cuenta</h2>
<p>Eres responsable de tus credenciales y de cualquier monedero que uses para iniciar sesión. No compartas tu acceso con nadie. Si pierdes un monedero, no podemos recuperarlo por ti.</p>
<p>Podemos suspender o cerrar una cuenta que incumpla estos términos, se aproveche de fallos, comercie con dinero real fuera de los mecanismos que ofrecemos, acose a otros jugadores o perturbe el servicio.</p>
<h2>4. Disponibilidad del servicio</h2>
<p><strong>Vorn &amp; Kethe está en beta abierta.</strong> No garantizamos que el servicio esté siempre disponible, que tus datos se conserven ni que las funciones sigan como están. Avisaremos antes de cualquier reinicio.</p>
<h2>5. Sin garantía</h2>
<p>El servicio se ofrece «tal cual», sin garantía de ningún tipo. No respondemos de la pérdida de progreso, objetos o moneda virtual.</p>
<h2>6. Cambios en estos términos</h2>
<p>Podemos cambiar estos términos. Cuando un cambio sea importante, se actualizará la fecha que aparece arriba. Si sigues usando el servicio, aceptas los términos modificados.</p>
<h2>7. Contacto</h2>
<p>Si tienes preguntas sobre estos términos, escríbenos desde nuestra <em>página de soporte</em>.</p>
`,

  tr: `
<h2>1. Vorn &amp; Kethe nedir</h2>
<p>Vorn &amp; Kethe, ilk olarak 2005 civarında yayımlanmış tanınmış bir MMORPG (<em>“oyun”</em>) için hayranlarca yapılmış, ticari olmayan özel bir sunucudur. Oyunun istemcisi, görselleri veya diğer fikri mülkiyeti üzerinde hiçbir hak iddia etmiyoruz; bunlar ilgili sahiplerine aittir. <strong>Vorn &amp; Kethe’nin oyunun yayıncısıyla veya onun lisans sahipleriyle hiçbir bağı yoktur, onlar tarafından desteklenmez ve onlarla hiçbir şekilde ilişkili değildir.</strong></p>
<p>Bize ait olan, bağımsız olarak ve sıfırdan geliştirdiklerimizdir: sunucu yazılımı, üzerinde çalışan dünya mantığı ve web sitemiz.</p>
<h2>2. Kimler kayıt olabilir</h2>
<p>Yalnızca bu koşulları yasal olarak kabul edebiliyorsan ve yaşadığın yerin yasalarının öngördüğü asgari yaşı karşılıyorsan kayıt olabilirsin.</p>
<h2>3. Hesabın</h2>
<p>Giriş bilgilerinden ve oturum açmak için kullandığın her cüzdandan sen sorumlusun. Giriş bilgilerini kimseyle paylaşma. Kaybettiğin bir cüzdanı senin için geri getiremeyiz.</p>
<p>Bu koşulları çiğneyen, hatalardan yararlanan, sunduğumuz yollar dışında gerçek parayla ticaret yapan, diğer oyunculara kötü davranan veya hizmeti aksatan hesapları askıya alabilir ya da kapatabiliriz.</p>
<h2>4. Hizmetin sürekliliği</h2>
<p><strong>Vorn &amp; Kethe açık beta aşamasındadır.</strong> Hizmetin kesintisiz çalışacağını, verilerinin saklanacağını ya da özelliklerin olduğu gibi kalacağını garanti etmiyoruz. Herhangi bir sıfırlamadan önce duyuru yapacağız.</p>
<h2>5. Garanti yoktur</h2>
<p>Hizmet, hiçbir türde garanti olmaksızın “olduğu gibi” sunulur. Kaybedilen ilerleme, eşya veya sanal para için sorumluluk kabul etmiyoruz.</p>
<h2>6. Bu koşullardaki değişiklikler</h2>
<p>Bu koşulları değiştirebiliriz. Önemli bir değişiklikte en üstte gösterilen tarih güncellenir. Hizmeti kullanmaya devam edersen değişen koşulları kabul etmiş olursun.</p>
<h2>7. İletişim</h2>
<p>Bu koşullarla ilgili sorularını <em>destek sayfamız</em> üzerinden bize iletebilirsin.</p>
`,
};
