import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { requireText } from '../../core';
import { documentKey, openDesktop, sessionKey, type OpenOptions } from '../helpers/browser';
import { useRealHostCommands } from '../helpers/hostCommands';
import { previewOrigin } from '../helpers/previewServer';
import { useBrowser } from '../helpers/useBrowser';
import { startHarnessServer } from '../helpers/harnessServer';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';

interface StoredUser {
  id: string;
  username: string;
  name: string;
  roleId: string;
}
interface StoredRole {
  id: string;
  name: string;
  permissions: string[];
  builtin?: boolean;
}
interface ShopDocument {
  users: StoredUser[];
  roles: StoredRole[];
  cashSessions: { closedAt?: string | null }[];
  [key: string]: unknown;
}

const guardedPaths = [
  '/venta',
  '/productos',
  '/movimientos',
  '/categorias',
  '/proveedores',
  '/cotizaciones',
  '/caja',
  '/reportes',
  '/catalogo',
  '/configuracion',
  '/usuarios',
];
const allLabels = ['Panel', 'Venta', 'Productos', 'Movimientos', 'Categorías', 'Proveedores', 'Cotizaciones', 'Caja', 'Reportes', 'Catálogo', 'Configuración', 'Usuarios'];

const shopText = makeShopText({ preset: 'tiny' });
/** A fresh copy of the tiny shop (accounts admin/admin1234 and vendedor/vende1234). */
function shop(): ShopDocument {
  return JSON.parse(shopText) as ShopDocument;
}
function userNamed(doc: ShopDocument, username: string): StoredUser {
  const user = doc.users.find((candidate) => candidate.username === username);
  if (!user) throw new Error(`No existe ${username}`);
  return user;
}

const browser = useBrowser();
let page: Page;

async function open(options: OpenOptions): Promise<Page> {
  ({ page } = await openDesktop(browser(), options));
  return page;
}

const path = () => page.evaluate(() => window.location.hash);
const navLabels = () => page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('list').getByRole('link').evaluateAll((links) => links.map((link) => link.getAttribute('aria-label')));
const pageTitle = () => page.getByRole('main').getByRole('heading', { level: 1 }).textContent();
/** The dashboard ("Panel" in the navigation) greets by the time of day. */
const dashboardTitle = /^(Buenos días|Buenas tardes|Buenas noches)/;
const alertText = () => page.getByRole('alert').textContent();
/** The visible text of an element, line by line, without blank lines. */
const lines = async (locator: ReturnType<Page['getByRole']>) => (await locator.innerText()).split('\n').filter((line) => line.trim() !== '');

async function waitForApplication(): Promise<void> {
  await page.getByRole('navigation', { name: 'Navegación principal' }).waitFor();
}

async function signIn(username: string, password: string): Promise<void> {
  await page.getByLabel('Usuario', { exact: true }).fill(username);
  await page.getByLabel('Contraseña', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Entrar' }).click();
}

/** Follows a link of the application (the fragment changes, as the dashboard's links do). */
async function go(to: string): Promise<void> {
  await page.evaluate((target) => {
    window.location.hash = target;
  }, `#${to}`);
}

describe('first administrator', () => {
  const requiredUser = (() => {
    try {
      requireText('', 'usuario');
    } catch (error) {
      return (error as Error).message;
    }
    throw new Error('requireText aceptó un texto vacío');
  })();

  test.each([
    ['a three-character password', 'ana', 'abc', 'abc', 'La contraseña debe tener al menos 4 caracteres.'],
    ['two different passwords', 'ana', 'abcd', 'abce', 'Las contraseñas no coinciden.'],
    ['an empty user name', '', 'abcd', 'abcd', requiredUser],
    ['a user name of blanks', '   ', 'abcd', 'abcd', requiredUser],
  ])('%s is refused with its message and nothing is stored', async (_label, username, password, repeat, message) => {
    await open({});
    await page.getByRole('heading', { name: 'Crear administrador' }).waitFor();
    expect(await page.getByLabel('Usuario', { exact: true }).evaluate((input) => input === document.activeElement)).toBe(true);
    await page.getByLabel('Usuario', { exact: true }).fill(username);
    await page.getByLabel('Contraseña', { exact: true }).fill(password);
    await page.getByLabel('Repetir contraseña', { exact: true }).fill(repeat);
    await page.getByRole('button', { name: 'Crear y entrar' }).click();
    await page.getByRole('alert').waitFor();
    expect(await alertText()).toBe(message);
    expect(await page.getByRole('heading', { name: 'Crear administrador' }).count()).toBe(1);
    expect(await page.evaluate((key) => window.localStorage.getItem(key), sessionKey)).toBeNull();
  });

  test('success signs the new administrator in and stays signed in after a restart', async () => {
    await open({});
    await page.getByLabel('Usuario', { exact: true }).fill('Rosa');
    await page.getByLabel('Contraseña', { exact: true }).fill('clave segura');
    await page.getByLabel('Repetir contraseña', { exact: true }).fill('clave segura');
    await page.getByRole('button', { name: 'Crear y entrar' }).click();
    await waitForApplication();
    expect(await navLabels()).toEqual(allLabels);
    expect(await path()).toBe('#/');

    // A blank name becomes "Administrador"; the built-in role shows in the menu.
    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    const menu = page.getByRole('menu');
    expect(await menu.textContent()).toContain('Administrador@RosaAdministrador');

    // The document is written (after its save delay) with the new user.
    await page.waitForFunction((key) => (window.localStorage.getItem(key) ?? '').includes('"Rosa"'), documentKey);
    await page.reload();
    await waitForApplication();
    expect(await page.getByRole('button', { name: 'Menú de usuario' }).textContent()).toBe('A');
  });
});

describe('sign-in', () => {
  test.each([
    ['in other letter case with blanks around', '  ADMIN ', 'admin1234', null],
    ['with a wrong password', 'admin', 'admin12345', 'Usuario o contraseña incorrectos.'],
    ['with the password followed by a blank', 'admin', 'admin1234 ', 'Usuario o contraseña incorrectos.'],
    ['with an unknown user', 'nadie', 'admin1234', 'Usuario o contraseña incorrectos.'],
  ])('%s', async (_label, username, password, message) => {
    await open({ documentText: shopText });
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    await signIn(username, password);
    if (message === null) {
      await waitForApplication();
      expect(await page.evaluate((key) => window.localStorage.getItem(key), sessionKey)).toBe(userNamed(shop(), 'admin').id);
    } else {
      await page.getByRole('alert').waitFor();
      expect(await alertText()).toBe(message);
    }
  });

  test('the form shows while the shop is still loading; a user who signs in then waits for it and stays signed in', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'merkabo-early-sign-in-'));
    const context = await browser().newContext({ viewport: { width: 1080, height: 700 }, locale: 'es-BO' });
    try {
      mkdirSync(join(folder, 'Merkabo VIZ Rari'));
      writeFileSync(join(folder, 'Merkabo VIZ Rari', 'data.json'), shopText);
      // The whole document is held back, as a large shop's takes seconds to come.
      let release = () => undefined as void;
      const held = new Promise<void>((resolve) => (release = resolve));
      await useRealHostCommands(
        context,
        { PROGRAMDATA: folder, GSETTINGS_BACKEND: 'memory', XDG_DATA_HOME: join(folder, 'xdg') },
        { before: (name) => (name === 'read_db_revision' ? held : undefined) },
      );
      page = await context.newPage();
      await page.goto(`${previewOrigin}/#/`);
      await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
      await signIn('admin', 'nada');
      await page.getByRole('alert').waitFor();
      expect(await alertText()).toBe('Usuario o contraseña incorrectos.');
      await signIn('admin', 'admin1234');
      await page.getByRole('status').filter({ hasText: 'Iniciando sistema…' }).waitFor();
      release();
      await waitForApplication();
      expect(await pageTitle()).toMatch(dashboardTitle);
      expect(await page.evaluate((key) => window.localStorage.getItem(key), sessionKey)).toBe(userNamed(shop(), 'admin').id);
    } finally {
      await context.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('signing out returns to sign-in; the next user starts where the last one was, behind its guard', async () => {
    const doc = shop();
    await open({ documentText: shopText, signedInUserId: userNamed(doc, 'admin').id, route: '/configuracion' });
    await waitForApplication();
    expect(await pageTitle()).toBe('Configuración');

    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    await page.getByRole('menuitem', { name: 'Cerrar sesión' }).click();
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    expect(await page.evaluate((key) => window.localStorage.getItem(key), sessionKey)).toBeNull();
    expect(await path()).toBe('#/configuracion');

    // The seller has no "configuracion": the guard sends it to "/".
    await signIn('vendedor', 'vende1234');
    await waitForApplication();
    await page.waitForFunction(() => window.location.hash === '#/');
    expect(await pageTitle()).toMatch(dashboardTitle);
  });
});

describe('roles decide what is listed and reachable', () => {
  test('a role without "caja" and "panel" lists neither, is sent back from #/caja to "/" and still sees the dashboard', async () => {
    const doc = shop();
    doc.roles.push({ id: 'role-mostrador', name: 'Mostrador', permissions: ['venta', 'productos'] });
    const seller = userNamed(doc, 'vendedor');
    seller.roleId = 'role-mostrador';
    await open({ documentText: JSON.stringify(doc), signedInUserId: seller.id, route: '/venta' });
    await waitForApplication();
    expect(await navLabels()).toEqual(['Venta', 'Productos', 'Cotizaciones']);
    expect(await pageTitle()).toBe('Venta');

    await go('/caja');
    await page.waitForFunction(() => window.location.hash === '#/');
    expect(await pageTitle()).toMatch(dashboardTitle);
    // The refused address replaced its history entry: Back leads to the sale screen.
    await page.goBack();
    await page.waitForFunction(() => window.location.hash === '#/venta');
    expect(await pageTitle()).toBe('Venta');

    // The user menu has no "Usuarios y roles" without "usuarios"; the badge is neutral.
    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Cerrar sesión']);
    expect(await page.getByRole('menu').locator('.mk-badge--neutral').textContent()).toBe('Mostrador');
  });

  test('a user whose role no longer exists sees every entry and every guard sends it back to "/"', async () => {
    const doc = shop();
    // An older file whose roles lost the seller role: its users keep a role id that names nothing.
    doc.roles = doc.roles.filter((role) => role.id === 'role-admin');
    const seller = userNamed(doc, 'vendedor');
    await open({ documentText: JSON.stringify(doc), signedInUserId: seller.id });
    await waitForApplication();
    expect(await navLabels()).toEqual(allLabels);
    for (const guarded of guardedPaths) {
      await go(guarded);
      await page.waitForFunction(() => window.location.hash === '#/');
      expect(await pageTitle(), guarded).toMatch(dashboardTitle);
    }
    await page.getByRole('button', { name: 'Menú de usuario' }).hover();
    expect(await page.locator('.mk-tooltip').textContent()).toBe('Vendedor Uno · Sin rol');
  });

  test('the administrator reaches every screen, with its entry marked active on it and on its sub-paths', async () => {
    const doc = shop();
    await open({ documentText: shopText, signedInUserId: userNamed(doc, 'admin').id });
    await waitForApplication();
    expect(await page.getByRole('img', { name: 'Caja abierta' }).count()).toBe(1);
    for (const guarded of guardedPaths) {
      await page.getByRole('link', { name: allLabels[guardedPaths.indexOf(guarded) + 1], exact: true }).click();
      await page.waitForFunction((target) => window.location.hash === target, `#${guarded}`);
      // The fragment changes at the click; the navigation follows on the hashchange event.
      await expect
        .poll(() => page.locator('[aria-current="page"]').evaluateAll((links) => links.map((link) => link.getAttribute('aria-label'))))
        .toEqual([allLabels[guardedPaths.indexOf(guarded) + 1]]);
    }
    await go('/productos/detalle');
    await page.waitForFunction(() => window.location.hash === '#/productos/detalle');
    await expect.poll(() => page.locator('[aria-current="page"]').getAttribute('aria-label')).toBe('Productos');

    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    await page.getByRole('menuitem', { name: 'Usuarios y roles' }).click();
    await page.waitForFunction(() => window.location.hash === '#/usuarios');
    expect(await page.getByRole('menu').count()).toBe(0);
  });
});

describe('user menu button', () => {
  test.each([
    ['three words', 'Ana María Quispe', 'AM'],
    ['only blanks', '   ', '?'],
  ])('a name of %s shows %s', async (_label, name, initials) => {
    const doc = shop();
    const admin = userNamed(doc, 'admin');
    admin.name = name;
    await open({ documentText: JSON.stringify(doc), signedInUserId: admin.id });
    await waitForApplication();
    expect(await page.getByRole('button', { name: 'Menú de usuario' }).textContent()).toBe(initials);
  });

  test.each([
    ['the administrator role', 'ink', 'admin', (_doc: ShopDocument) => {}],
    [
      'the seller role kept without its built-in mark (an older file)',
      'ink',
      'vendedor',
      (doc: ShopDocument) => {
        for (const role of doc.roles) delete role.builtin;
      },
    ],
    [
      "a role of the shop's own",
      'neutral',
      'vendedor',
      (doc: ShopDocument) => {
        doc.roles.push({ id: 'role-caja', name: 'Cajero', permissions: ['venta', 'caja'] });
        userNamed(doc, 'vendedor').roleId = 'role-caja';
      },
    ],
  ])('the menu shows %s in a badge of tone %s', async (_label, tone, username, change) => {
    const doc = shop();
    change(doc);
    await open({ documentText: JSON.stringify(doc), signedInUserId: userNamed(doc, username).id });
    await waitForApplication();
    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    expect(await page.getByRole('menu').locator('.mk-badge').getAttribute('class')).toBe(`mk-badge mk-badge--${tone}`);
  });

  test('from the keyboard: opening focuses an entry, arrows move round the entries, Escape and Tab close it back to the button', async () => {
    await open({ documentText: shopText, signedInUserId: userNamed(shop(), 'admin').id });
    await waitForApplication();
    const avatar = page.getByRole('button', { name: 'Menú de usuario' });
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute('aria-label'));
    const avatarFocused = () => avatar.evaluate((button) => button === document.activeElement);

    await avatar.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    expect(await focused()).toBe('Usuarios y roles');
    await saveScreenshot('user-menu-keyboard.png', await page.screenshot());
    const moves: [string, string][] = [
      ['ArrowDown', 'Cerrar sesión'],
      ['ArrowDown', 'Usuarios y roles'],
      ['ArrowUp', 'Cerrar sesión'],
      ['Home', 'Usuarios y roles'],
      ['End', 'Cerrar sesión'],
    ];
    for (const [key, entry] of moves) {
      await page.keyboard.press(key);
      expect(await focused(), key).toBe(entry);
    }
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await avatarFocused()).toBe(true);

    // ArrowUp on the button opens the menu at its last entry; Tab leaves it.
    await page.keyboard.press('ArrowUp');
    await page.getByRole('menu').waitFor();
    expect(await focused()).toBe('Cerrar sesión');
    await page.keyboard.press('Tab');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await avatarFocused()).toBe(true);

    // Enter on an entry does what a click does.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.location.hash === '#/usuarios');
  });

  test('a press outside the menu closes it', async () => {
    await open({ documentText: shopText, signedInUserId: userNamed(shop(), 'admin').id });
    await waitForApplication();
    await page.getByRole('button', { name: 'Menú de usuario' }).click();
    await page.getByRole('menu').waitFor();
    await page.mouse.click(900, 500);
    expect(await page.getByRole('menu').count()).toBe(0);
  });
});

describe('guided tour and dialogs', () => {
  test('first and last pages with their exact texts; every opening starts at page 1', async () => {
    await open({ documentText: shopText, signedInUserId: userNamed(shop(), 'admin').id });
    await waitForApplication();
    const tour = page.getByRole('dialog');
    await page.getByRole('button', { name: 'Tutorial del Sistema' }).click();
    expect(await tour.getAttribute('aria-modal')).toBe('true');
    expect(await page.getByRole('dialog', { name: 'Registro de Productos, Fotos y Precios' }).count()).toBe(1);
    expect(await lines(tour)).toEqual([
      'Paso 1 de 6 · Productos y Fotos',
      'Registro de Productos, Fotos y Precios',
      'Administra tu catálogo con fotos de alta calidad, precios y categorías.',
      '1',
      'Carga de Fotografías Comprimidas',
      'Al crear o editar productos, puedes subir fotos desde tu computadora. El sistema las optimiza automáticamente para no ralentizar tu equipo.',
      '2',
      'Categorías, Costos y Precios de Venta',
      'Define el precio de venta y costo de compra para calcular márgenes de ganancia exactos, asociando cada producto a su categoría.',
      '3',
      'Control de Stock y Alertas de Mínimos',
      'Establece alertas automáticas para que el sistema te avise cuando te queden pocas unidades de mercadería.',
      '📦 Tu catálogo cuenta con capacidad ilimitada de productos con fotos de alta definición.',
      'Siguiente',
    ]);
    for (let step = 0; step < 5; step++) await tour.getByRole('button', { name: 'Siguiente' }).click();
    expect(await lines(tour)).toEqual([
      'Paso 6 de 6 · Inventario y Catálogo',
      'Control de Inventario y Catálogo WhatsApp',
      'Trazabilidad total de cada artículo que entra o sale de tu negocio.',
      '1',
      'Entradas por Compra y Mermas',
      'Suma mercadería recibida de proveedores y registra mermas o productos dañados con notas explicativas.',
      '2',
      'Catálogo Rápido para WhatsApp',
      'Genera listas de precios limpias y compártelas directamente con tus clientes por WhatsApp con un solo clic.',
      '3',
      'Historial Detallado de Ventas',
      'Consulta cada venta efectuada, reimprime comprobantes y analiza las ganancias generadas.',
      '🔍 Todos los movimientos quedan registrados con fecha, hora exacta y usuario responsable.',
      'Anterior',
      'Entendido',
    ]);
    expect(await tour.getByRole('button', { name: 'Cerrar guía' }).count()).toBe(1);
    await tour.getByRole('button', { name: 'Entendido' }).click();
    expect(await tour.count()).toBe(0);

    await page.getByRole('button', { name: 'Tutorial del Sistema' }).click();
    expect(await page.getByRole('dialog', { name: 'Registro de Productos, Fotos y Precios' }).count()).toBe(1);
  });

  test('a dialog closes on Escape and on a press on its backdrop, not on a press inside, and locks page scrolling meanwhile', async () => {
    await open({ documentText: shopText, signedInUserId: userNamed(shop(), 'admin').id });
    await waitForApplication();
    const dialog = page.getByRole('dialog');
    const openTour = () => page.getByRole('button', { name: 'Tutorial del Sistema' }).click();

    await openTour();
    expect(await page.evaluate(() => document.body.style.overflow)).toBe('hidden');
    await page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(0);
    expect(await page.evaluate(() => document.body.style.overflow)).toBe('');

    await openTour();
    const box = (await dialog.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.click(box.x + 30, box.y + 60);
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(box.x - 40, box.y + 20);
    expect(await dialog.count()).toBe(0);
  });
});

describe('the stored file cannot be read', () => {
  const notSaved = 'No se guardará ningún cambio hasta que se pueda leer.';
  const damaged = `El archivo de datos está dañado: no contiene un documento válido. ${notSaved}`;
  const lockedAdvice = 'Comprueba que el archivo no esté abierto en otro programa ni en una carpeta sin permiso de lectura y pulsa «Reintentar».';
  const damagedAdvice = 'Reemplázalo por una copia anterior del archivo que esté en buen estado y pulsa «Reintentar».';
  /** How often a sentence appears in the page's visible text. */
  const occurrences = async (sentence: string) => (await page.locator('body').innerText()).split(sentence).length - 1;

  /** Reading the document fails (as for a file held by another program) until the page's flag is cleared. */
  async function blockReading(pageContext: BrowserContext): Promise<void> {
    await pageContext.addInitScript((key: string) => {
      const flags = window as unknown as { readBlocked: boolean; storedText: () => string | null };
      flags.readBlocked = true;
      const getItem = Storage.prototype.getItem;
      flags.storedText = () => getItem.call(window.localStorage, key);
      Storage.prototype.getItem = function (this: Storage, name: string) {
        if (name === key && flags.readBlocked) throw new Error('Acceso denegado');
        return getItem.call(this, name);
      };
    }, documentKey);
  }

  /**
   * The file becomes readable again and «Reintentar» is pressed in the same
   * task, so the periodic re-read cannot recover before the button does.
   */
  async function repairAndRetry(): Promise<void> {
    const pressed = await page.evaluate(
      ([key, text]) => {
        (window as unknown as { readBlocked?: boolean }).readBlocked = false;
        window.localStorage.setItem(key, text);
        const button = Array.from(document.querySelectorAll('button')).find((candidate) => candidate.textContent?.trim() === 'Reintentar');
        button?.click();
        return button !== undefined;
      },
      [documentKey, shopText],
    );
    expect(pressed).toBe(true);
  }

  test.each([
    { kind: 'a damaged file', stored: '{"products": [', prepare: undefined, message: damaged, advice: damagedAdvice, wrongAdvice: lockedAdvice },
    {
      kind: 'a file held by another program',
      stored: shopText,
      prepare: blockReading,
      message: `No se pudo leer el archivo de datos: Acceso denegado. ${notSaved}`,
      advice: lockedAdvice,
      wrongAdvice: damagedAdvice,
    },
  ])('$kind: its message once, advice for that kind, and retry loads the file once it can be read', async ({ kind, stored, prepare, message, advice, wrongAdvice }) => {
    await open({ documentText: stored, prepare });
    await page.getByRole('heading', { name: 'No se puede leer el archivo de datos' }).waitFor();
    expect(await page.getByRole('alert').textContent()).toBe(message);
    expect(await occurrences(notSaved)).toBe(1);
    expect(await page.getByText(advice, { exact: true }).count()).toBe(1);
    expect(await page.getByText(wrongAdvice).count()).toBe(0);
    expect(await page.getByRole('heading', { name: 'Iniciar sesión' }).count()).toBe(0);
    expect(await page.getByRole('heading', { name: 'Crear administrador' }).count()).toBe(0);
    // Nothing was written over the stored text.
    const storedNow = await page.evaluate((key) => {
      const flags = window as unknown as { storedText?: () => string | null };
      return flags.storedText ? flags.storedText() : window.localStorage.getItem(key);
    }, documentKey);
    expect(storedNow).toBe(stored);
    await saveScreenshot(`unreadable-${kind.replaceAll(' ', '-')}.png`, await page.screenshot());

    await repairAndRetry();
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
  });

  test('a file damaged while someone works: a banner over every screen says it once, with a retry', async () => {
    await open({ documentText: shopText, signedInUserId: userNamed(shop(), 'admin').id });
    await waitForApplication();
    // Another program writes something that is not a document; the periodic re-read finds it.
    await page.evaluate((key) => window.localStorage.setItem(key, 'no es un documento'), documentKey);
    const banner = page.getByRole('alert').filter({ hasText: 'No se puede leer el archivo de datos' });
    await banner.waitFor();
    expect(await banner.innerText()).toBe(`No se puede leer el archivo de datos\n${damaged}\nReintentar`);
    expect(await occurrences(notSaved)).toBe(1);
    await saveScreenshot('unreadable-banner.png', await page.screenshot());

    await repairAndRetry();
    await expect.poll(() => banner.count()).toBe(0);
  });
});

describe('phone or desktop', () => {
  test('the same files served on another port (as the mobile server does) show the phone page on a wide screen', async () => {
    const harness = await startHarnessServer();
    try {
      const context = await browser().newContext({ viewport: { width: 1360, height: 860 } });
      page = await context.newPage();
      await page.goto(`${harness.origin}/index.html`);
      await page.getByRole('heading', { name: 'Merkabo VIZ Móvil' }).waitFor();
      expect(await page.getByRole('heading', { name: 'Iniciar sesión' }).count()).toBe(0);
    } finally {
      await harness.close();
    }
  });
});
