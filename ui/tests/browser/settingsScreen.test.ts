import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop, type OpenOptions } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { installPrintProbe, printRecords } from '../helpers/printProbe';
import { saveScreenshot } from '../helpers/screenshots';

describe('settings screen', () => {
  const browser = useBrowser();
  let page: Page;

  async function open(options: Partial<OpenOptions> = {}, settings: Record<string, unknown> = {}): Promise<void> {
    const shop = counterShop({ products: [{ name: 'Pan', price: 1, stock: 10 }], settings });
    ({ page } = await openDesktop(browser(), {
      documentText: shop.text,
      signedInUserId: shop.adminId,
      route: '/configuracion',
      prepare: installPrintProbe,
      ...options,
    }));
    await page.getByRole('heading', { name: 'Configuración', level: 1 }).waitFor();
  }

  async function storedSettings(): Promise<Record<string, unknown>> {
    await page.waitForTimeout(400);
    return page.evaluate((key) => (JSON.parse(localStorage.getItem(key) ?? '{}') as { settings: Record<string, unknown> }).settings, documentKey);
  }

  const status = () => page.locator('.set-status');

  test('the general form saves trimmed values and the test receipt carries them', async () => {
    await open();
    await page.getByLabel('Nombre del negocio').fill('  Tienda Rosa  ');
    await page.getByLabel('Moneda').fill('');
    await page.getByLabel('Stock mínimo por defecto').fill('2,5');
    await page.getByLabel('Número de WhatsApp (para el catálogo)').fill(' 591 70000000 ');
    await page.getByRole('button', { name: 'Guardar', exact: true }).first().click();
    expect(await status().textContent()).toBe('Configuración guardada.');
    expect(await storedSettings()).toMatchObject({ businessName: 'Tienda Rosa', currency: 'Bs', lowStockDefault: 2.5, whatsappNumber: '591 70000000' });
    await saveScreenshot('settings-1360.png', await page.screenshot({ fullPage: true }));

    await page.getByRole('radio', { name: /Factura \/ Láser/ }).click();
    await page.getByRole('button', { name: /Imprimir comprobante de prueba/ }).click();
    expect(await page.getByText('Enviando comprobante de prueba a la impresora...').count()).toBe(1);
    await expect.poll(async () => (await printRecords(page)).length).toBe(1);
    const [printed] = await printRecords(page);
    expect(printed.text).toContain('Tienda Rosa');
    expect(printed.text).toContain('TEST-0001');
    expect(printed.text).toContain('Bs 45,00');
    expect(await storedSettings()).toMatchObject({ receiptFormat: 'a4' });
  });

  test('an unreadable minimum stock is refused under the field and nothing is saved', async () => {
    await open({}, { lowStockDefault: 4 });
    expect(await page.getByLabel('Stock mínimo por defecto').inputValue()).toBe('4');
    await page.getByLabel('Nombre del negocio').fill('Otra');
    await page.getByLabel('Stock mínimo por defecto').fill('cuatro');
    await page.getByRole('button', { name: 'Guardar', exact: true }).first().click();
    expect(await page.locator('.mk-field__error').textContent()).toContain('cuatro');
    expect(await status().count()).toBe(0);
    expect(await storedSettings()).toMatchObject({ lowStockDefault: 4 });
  });

  test('text size: an unknown stored level opens as Normal; a choice is kept on this computer', async () => {
    await open({ storage: { 'merkabo-text-size': 'enorme' } });
    const group = page.getByRole('radiogroup', { name: 'Tamaño de letra' });
    expect(await group.getByRole('radio', { name: 'Normal' }).isChecked()).toBe(true);
    const samples = await group.locator('.set-textsize__sample').evaluateAll((els) => els.map((e) => getComputedStyle(e).fontSize));
    expect(samples).toEqual(['16px', '18px', '21px', '24px']);
    await group.getByRole('radio', { name: 'Grande', exact: true }).check();
    expect(await page.evaluate(() => localStorage.getItem('merkabo-text-size'))).toBe('grande');
  });

  test('outside the desktop program: the browser printer, and the server cannot be started', async () => {
    await open({ viewport: { width: 1080, height: 700 } });
    expect(await page.getByRole('list', { name: 'Impresoras' }).innerText()).toContain('Impresora del Sistema (Predeterminada)');
    await page.getByRole('button', { name: 'Iniciar Acceso Móvil' }).click();
    expect(await status().textContent()).toBe('El servidor móvil solo puede iniciarse desde la aplicación de escritorio.');
    expect(await page.getByText('Detenido', { exact: true }).count()).toBe(1);
    await saveScreenshot('settings-1080.png', await page.screenshot());
    await page.locator('main').evaluate((main) => main.scrollBy(0, 700));
    await saveScreenshot('settings-1080-middle.png', await page.screenshot());
    await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await saveScreenshot('settings-1080-bottom.png', await page.screenshot());
  });

  test('the keyboard reader test reports the code, its length and the capture time', async () => {
    await open();
    const field = page.getByLabel('Prueba del lector de códigos de barras');
    await field.click();
    await page.keyboard.press('Enter');
    expect(await page.getByText('¡Lector reconocido con éxito!').count()).toBe(0);
    await field.pressSequentially('7501234567890');
    await page.keyboard.press('Enter');
    const result = await page.locator('.set-reader__result').innerText();
    expect(result).toContain('Código leído: 7501234567890 (13 caracteres)');
    expect(result).toMatch(/Velocidad de captura: \d+ ms · Listo para usarse en todo el sistema\./);
    expect(await field.inputValue()).toBe('');
  });

  async function pngOf(width: number, height: number): Promise<Buffer> {
    const base64 = await page.evaluate(
      ([w, h]) => {
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        const c = canvas.getContext('2d')!;
        c.fillStyle = '#fff';
        c.fillRect(0, 0, w, h);
        c.fillStyle = '#000';
        for (let x = 0; x < w; x += 40) c.fillRect(x, 0, 20, h);
        return canvas.toDataURL('image/png').split(',')[1];
      },
      [width, height],
    );
    return Buffer.from(base64, 'base64');
  }

  async function imageSize(dataUrl: string): Promise<[number, number]> {
    return page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight] as [number, number];
    }, dataUrl);
  }

  test('payment QR: a large picture is stored at 1 024 px as PNG, a small one unchanged, a non-image refused', async () => {
    await open();
    const input = page.getByTestId('payment-qr-file');
    const large = await pngOf(2400, 1600);
    await input.setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: large });
    await page.getByText('Imagen QR guardada correctamente.').waitFor();
    const stored = String((await storedSettings()).paymentQrImage);
    expect(stored.startsWith('data:image/png;base64,')).toBe(true);
    expect(await imageSize(stored)).toEqual([1024, 683]);

    const small = await pngOf(300, 300);
    await page.getByRole('button', { name: 'Cambiar imagen' }).click();
    await input.setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: small });
    await expect.poll(async () => String((await storedSettings()).paymentQrImage)).toBe(`data:image/png;base64,${small.toString('base64')}`);

    let alerted = '';
    page.once('dialog', (d) => {
      alerted = d.message();
      void d.accept();
    });
    await input.setInputFiles({ name: 'notas.txt', mimeType: 'text/plain', buffer: Buffer.from('hola') });
    await expect.poll(() => alerted).toBe('Por favor selecciona un archivo de imagen válido (PNG, JPG, WEBP).');
    expect(String((await storedSettings()).paymentQrImage)).toBe(`data:image/png;base64,${small.toString('base64')}`);

    await page.getByLabel('Datos de cuenta o instrucciones (Opcional):').fill('  Cta 123  ');
    await page.getByRole('button', { name: 'Guardar', exact: true }).last().click();
    expect(await storedSettings()).toMatchObject({ paymentQrText: 'Cta 123' });
    await page.getByText('Imagen de QR activa').scrollIntoViewIfNeeded();
    await saveScreenshot('settings-qr-1360.png', await page.screenshot());
    await page.getByRole('button', { name: 'Quitar' }).click();
    expect(await storedSettings()).toMatchObject({ paymentQrImage: '', paymentQrText: '' });
    expect(await page.getByText('QR eliminado.').count()).toBe(1);
  });
});
