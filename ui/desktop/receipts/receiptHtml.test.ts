// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { defaultSettings, formatDateTime } from '../../core';
import { fitRollPaper, receiptHtml } from './receiptHtml';
import { sampleSale } from './sampleSale';
import type { ReceiptSale, ReceiptSettings } from './receiptTypes';

const qrPicture = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

function settings(changes: Partial<ReceiptSettings> = {}): ReceiptSettings {
  return { ...defaultSettings, ...changes };
}

function sale(changes: Partial<ReceiptSale> = {}): ReceiptSale {
  return {
    number: 'V-0007',
    createdAt: '2024-03-05T18:03:22.123Z',
    payment: 'qr',
    discount: 0,
    total: 42.5,
    items: [
      { name: 'Leche entera 1 L', qty: 2, unitPrice: 8.5 },
      { name: 'Pan de batalla', qty: 2.5, unitPrice: 10 },
    ],
    ...changes,
  };
}

type Layout = 'ticket' | 'a4';
const layouts: Layout[] = ['ticket', 'a4'];

function render(s: ReceiptSale, options: ReceiptSettings) {
  const html = receiptHtml(s, options);
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const text = (doc.body.textContent ?? '').replace(/\s+/g, ' ');
  return { html, doc, text };
}

/** Label and amount of every totals row, in order. */
function totalRows(doc: Document): string[] {
  return [...doc.querySelectorAll('.row')]
    .filter((row) => !row.querySelector('.item-name'))
    .map((row) => [...row.children].map((cell) => cell.textContent?.trim()).join(' | '));
}

describe('receipt page', () => {
  test.each([
    ['ticket', 'ticket'],
    ['a4', 'a4'],
    ['', 'ticket'],
    ['A4', 'ticket'],
    ['carta', 'ticket'],
  ])('receiptFormat %j gives the %s layout', (format, layout) => {
    const { doc } = render(sale(), settings({ receiptFormat: format }));
    expect(doc.title).toBe(layout === 'a4' ? 'Comprobante V-0007 - Merkabo VIZ Rari' : 'Ticket V-0007');
    expect(doc.documentElement.lang).toBe('es');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('utf-8');
  });

  test.each(layouts)('%s: totals without a discount have no discount row and the subtotal equals the total', (layout) => {
    const { doc } = render(sale({ discount: 0, total: 42 }), settings({ receiptFormat: layout }));
    expect(totalRows(doc)).toEqual(
      layout === 'ticket' ? ['Subtotal: | Bs 42,00', 'TOTAL: | Bs 42,00'] : ['Subtotal | Bs 42,00', 'TOTAL | Bs 42,00'],
    );
    expect(doc.body.textContent).not.toMatch(/Descuento/);
  });

  test.each(layouts)('%s: a discount shows the subtotal as total plus discount and the discount with a minus', (layout) => {
    const { doc } = render(sale({ discount: 2.5, total: 40 }), settings({ receiptFormat: layout }));
    expect(totalRows(doc)).toEqual(
      layout === 'ticket'
        ? ['Subtotal: | Bs 42,50', 'Descuento: | - Bs 2,50', 'TOTAL: | Bs 40,00']
        : ['Subtotal | Bs 42,50', 'Descuento | - Bs 2,50', 'TOTAL | Bs 40,00'],
    );
  });

  test('ticket: head, items with quantity x unit price, payment and footer in order', () => {
    const { doc } = render(sale({ payment: 'transferencia' }), settings({ whatsappNumber: '+591 70000000' }));
    const head = [...doc.querySelectorAll('.center > div')].map((d) => d.textContent);
    expect(head).toEqual(['Merkabo VIZ Rari', 'Comprobante de Venta', 'V-0007', formatDateTime('2024-03-05T18:03:22.123Z')]);
    const items = [...doc.querySelectorAll('.item')].map((item) => [
      item.querySelector('.item-name')?.textContent,
      item.querySelector('.item-amount')?.textContent,
      item.querySelector('.item-detail')?.textContent,
    ]);
    expect(items).toEqual([
      ['Leche entera 1 L', 'Bs 17,00', '2 x Bs 8,50'],
      ['Pan de batalla', 'Bs 25,00', '2.5 x Bs 10,00'],
    ]);
    expect(doc.querySelector('.payment')?.textContent).toBe('Pago: Transferencia');
    expect(doc.querySelector('.payment b')?.textContent).toBe('Transferencia');
    expect([...doc.querySelectorAll('.footer > div')].map((d) => d.textContent)).toEqual([
      '¡Gracias por su compra!',
      'WhatsApp: +591 70000000',
    ]);
    // Dividers after the head, the items, the totals and the payment line.
    const order = [...doc.body.children].map((el) => el.className.split(' ')[0]);
    expect(order.filter((c) => c === 'divider')).toHaveLength(4);
    expect(order.indexOf('payment')).toBeGreaterThan(order.lastIndexOf('row'));
  });

  test('A4: header, payment block, table rows and footer', () => {
    const { doc } = render(sale(), settings({ receiptFormat: 'a4', whatsappNumber: '77712345' }));
    expect(doc.querySelector('.business')?.textContent).toBe('Merkabo VIZ Rari');
    expect(doc.querySelector('.contact')?.textContent).toBe('WhatsApp / Contacto: 77712345');
    expect([...doc.querySelectorAll('.doc-box > div')].map((d) => d.textContent)).toEqual([
      'COMPROBANTE',
      'V-0007',
      formatDateTime('2024-03-05T18:03:22.123Z'),
    ]);
    expect([...doc.querySelectorAll('.info .label')].map((d) => d.textContent)).toEqual(['Método de Pago', 'Estado de Emisión']);
    expect([...doc.querySelectorAll('.info-value')].map((d) => d.textContent)).toEqual(['QR', 'Completado / Venta Registrada']);
    expect([...doc.querySelectorAll('th')].map((d) => d.textContent)).toEqual(['Ítem / Descripción', 'Cantidad', 'Precio Unit.', 'Importe']);
    expect([...doc.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent))).toEqual([
      ['Leche entera 1 L', '2', 'Bs 8,50', 'Bs 17,00'],
      ['Pan de batalla', '2.5', 'Bs 10,00', 'Bs 25,00'],
    ]);
    expect([...doc.querySelectorAll('.footer p')].map((d) => d.textContent)).toEqual([
      '¡Gracias por su compra y preferencia!',
      'Documento generado automáticamente por Merkabo VIZ Rari.',
    ]);
  });

  test.each(layouts)('%s: no WhatsApp line when the number is empty', (layout) => {
    const { text } = render(sale(), settings({ receiptFormat: layout, whatsappNumber: '' }));
    expect(text).not.toMatch(/WhatsApp/);
  });

  test.each(layouts)('%s: ampersand and less-than in texts from the document print literally', (layout) => {
    const hostile = settings({
      receiptFormat: layout,
      businessName: 'Don Pepe & <Hijos>',
      whatsappNumber: '7 & <8>',
      paymentQrImage: qrPicture,
      paymentQrText: 'Cuenta <BNB> & "Unión"',
    });
    const { doc, html, text } = render(sale({ items: [{ name: 'Pan & <Queso> \'casero\'', qty: 1, unitPrice: 3 }] }), hostile);
    expect(text).toContain('Pan & <Queso> \'casero\'');
    expect(text).toContain('Don Pepe & <Hijos>');
    expect(text).toContain('7 & <8>');
    expect(text).toContain('Cuenta <BNB> & "Unión"');
    expect(doc.title).toBe(layout === 'a4' ? 'Comprobante V-0007 - Don Pepe & <Hijos>' : 'Ticket V-0007');
    expect(doc.querySelectorAll('Queso, Hijos, BNB')).toHaveLength(0);
    expect(html).not.toContain('<Queso>');
  });

  test.each(layouts)('%s: a sale number or QR picture that is not what it should be cannot add markup', (layout) => {
    const number = 'V-1"><img src=x onerror="alert(1)"><b>';
    const picture = 'data:image/png;base64,AAAA" onerror="alert(2)';
    const { doc, text } = render(sale({ number }), settings({ receiptFormat: layout, paymentQrImage: picture }));
    const pictures = [...doc.querySelectorAll('img')];
    expect(pictures).toHaveLength(1);
    expect(pictures[0].getAttribute('src')).toBe(picture);
    expect(pictures[0].hasAttribute('onerror')).toBe(false);
    expect([...doc.querySelectorAll('b')].filter((b) => !b.closest('.payment'))).toHaveLength(0);
    expect(text).toContain(number);
    expect(doc.title).toContain(number);
  });

  test.each([
    ['ticket', '', '', { pictures: 0, texts: [] as string[] }],
    ['ticket', qrPicture, '', { pictures: 1, texts: ['Escanea para pagar'] }],
    ['ticket', qrPicture, 'BNB 1234\nTitular: Ana', { pictures: 1, texts: ['Escanea para pagar', 'BNB 1234\nTitular: Ana'] }],
    ['a4', '', 'texto sin imagen', { pictures: 0, texts: [] as string[] }],
    ['a4', qrPicture, '', { pictures: 1, texts: ['Cobro con QR Digital', 'Escanea con tu banco móvil'] }],
    ['a4', qrPicture, 'BNB 1234', { pictures: 1, texts: ['Cobro con QR Digital', 'BNB 1234'] }],
  ])('%s with QR picture %# shows the expected QR block', (layout, image, qrText, expected) => {
    const { doc } = render(sale(), settings({ receiptFormat: layout, paymentQrImage: image, paymentQrText: qrText }));
    const pictures = [...doc.querySelectorAll('img')];
    expect(pictures).toHaveLength(expected.pictures);
    if (expected.pictures) expect(pictures[0].getAttribute('src')).toBe(image);
    if (layout === 'ticket') {
      const block = doc.querySelector('.qr');
      expect(block === null).toBe(expected.pictures === 0);
      expect([...(block?.querySelectorAll('div') ?? [])].map((d) => d.textContent)).toEqual(expected.texts);
    } else {
      const left = doc.querySelector('.bottom')!.firstElementChild!;
      const texts = [...left.querySelectorAll('.qr-title, .qr-text')].map((d) => d.textContent);
      expect(texts).toEqual(expected.texts);
      // Without a picture the left box stays, empty, so the totals keep their place at the right.
      if (!expected.pictures) expect(left.className).toBe('qr-empty');
      expect(doc.querySelector('.bottom')!.lastElementChild!.className).toBe('totals');
    }
  });

  test.each(layouts)('%s: the test receipt prints 2 x 15 and 1 x 20, subtotal 50, discount 5, total 45 in cash', (layout) => {
    const { doc, text } = render(sampleSale(), settings({ receiptFormat: layout }));
    expect(text).toContain('TEST-0001');
    expect(text).toContain('Efectivo');
    if (layout === 'ticket') {
      expect([...doc.querySelectorAll('.item-detail')].map((d) => d.textContent)).toEqual(['2 x Bs 15,00', '1 x Bs 20,00']);
      expect(totalRows(doc)).toEqual(['Subtotal: | Bs 50,00', 'Descuento: | - Bs 5,00', 'TOTAL: | Bs 45,00']);
    } else {
      expect([...doc.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent))).toEqual([
        ['Producto de Demostración A', '2', 'Bs 15,00', 'Bs 30,00'],
        ['Producto de Demostración B', '1', 'Bs 20,00', 'Bs 20,00'],
      ]);
      expect(totalRows(doc)).toEqual(['Subtotal | Bs 50,00', 'Descuento | - Bs 5,00', 'TOTAL | Bs 45,00']);
    }
  });

  test('the page rules give the roll ticket and the A4 page their paper', () => {
    expect(receiptHtml(sale(), settings())).toMatch(/@page \{ size: 80mm 297mm; margin: 0; \}/);
    expect(receiptHtml(sale(), settings({ receiptFormat: 'a4' }))).toMatch(/@page \{ size: A4 portrait; margin: 15mm; \}/);
  });

  test('a roll ticket gets a page as long as its content; an A4 page keeps its own', () => {
    const roll = render(sale(), settings()).doc;
    // No layout engine here: the body reports the height a browser would give it.
    roll.body.getBoundingClientRect = () => ({ height: 380 }) as DOMRect; // 100.5 mm
    fitRollPaper(roll);
    expect(roll.head.lastElementChild?.textContent).toBe('@page { size: 80mm 103mm; margin: 0; }');

    const a4 = render(sale(), settings({ receiptFormat: 'a4' })).doc;
    const styles = a4.head.children.length;
    fitRollPaper(a4);
    expect(a4.head.children).toHaveLength(styles);
  });
});
