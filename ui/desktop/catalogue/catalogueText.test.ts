import { describe, expect, test } from 'vitest';
import type { Category, Product } from '../../core';
import { CataloguePdfWriter, catalogueLayout } from './cataloguePdf';
import { catalogueMessage, MAX_WHATSAPP_URL_LENGTH, pdfFileName, pdfGroups, productCountText, whatsappUrl } from './catalogueText';

function product(name: string, categoryId: string | null, price: number, image?: string): Product {
  return {
    id: name,
    name,
    sku: '',
    categoryId,
    price,
    cost: 0,
    stock: 0,
    minStock: 0,
    unit: 'unidad',
    ...(image ? { image } : {}),
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
  };
}

const categories: Category[] = [
  { id: 'beb', name: 'Bebidas', createdAt: '' },
  { id: 'abc', name: 'Abarrotes', createdAt: '' },
];

describe('catalogue message', () => {
  test('groups in order of first occurrence, "General" for none or unknown, every product whatever its stock', () => {
    const products = [
      product('Coca 2 L', 'beb', 15),
      product('Sal', null, 2.5),
      product('Arroz', 'abc', 1234.5),
      product('Agua', 'beb', 5),
      product('Vela', 'gone', 1),
    ];
    expect(catalogueMessage(products, categories, 'Tienda Rosa')).toBe(
      [
        '*Tienda Rosa* — Catálogo',
        '',
        '*Bebidas*',
        '• Coca 2 L — Bs 15,00',
        '• Agua — Bs 5,00',
        '',
        '*General*',
        '• Sal — Bs 2,50',
        '• Vela — Bs 1,00',
        '',
        '*Abarrotes*',
        '• Arroz — Bs 1.234,50',
        '',
      ].join('\n'),
    );
  });

  test('an empty catalogue is the title alone', () => {
    expect(catalogueMessage([], categories, 'X')).toBe('*X* — Catálogo\n');
  });
});

describe('WhatsApp address', () => {
  test.each([
    ['+591 7012-3456', 'https://wa.me/59170123456?text=Hola%20*%C3%B1*%0A'],
    ['', 'https://wa.me/?text=Hola%20*%C3%B1*%0A'],
    [undefined, 'https://wa.me/?text=Hola%20*%C3%B1*%0A'],
  ])('number %j', (number, url) => {
    expect(whatsappUrl(number, 'Hola *ñ*\n')).toBe(url);
  });

  test('without a message the address is the chat alone', () => {
    expect(whatsappUrl('(591) 700')).toBe('https://wa.me/591700');
  });

  test('a large catalogue makes an address beyond the limit, a small one stays under it', () => {
    const many = Array.from({ length: 3000 }, (_, i) => product(`Producto número ${i} de la tienda`, null, 10 + i));
    const few = many.slice(0, 20);
    expect(whatsappUrl('591', catalogueMessage(many, [], 'T')).length).toBeGreaterThan(MAX_WHATSAPP_URL_LENGTH);
    expect(whatsappUrl('591', catalogueMessage(few, [], 'T')).length).toBeLessThan(MAX_WHATSAPP_URL_LENGTH);
  });
});

describe('PDF', () => {
  test.each([
    ['Tienda Rosa', 'Catálogo Tienda Rosa.pdf'],
    ['  A<b>c:d"e/f\\g|h?i*j  ', 'Catálogo Abcdefghij.pdf'],
    ['<>:"/\\|?*', 'Catálogo Merkabo.pdf'],
    ['', 'Catálogo Merkabo.pdf'],
  ])('file name of %j', (name, file) => {
    expect(pdfFileName(name)).toBe(file);
  });

  test('only products with a photo, groups and products sorted with Spanish collation', () => {
    const photo = 'data:image/png;base64,AA';
    const groups = pdfGroups(
      [
        product('Ñoquis', 'abc', 1, photo),
        product('Zanahoria', null, 1, photo),
        product('Sin foto', 'abc', 1),
        product('Nuez', 'abc', 1, photo),
        product('Agua', 'beb', 1, photo),
        product('álamo', 'abc', 1, photo),
      ],
      categories,
    );
    expect(groups.map((g) => [g.name, g.products.map((p) => p.name)])).toEqual([
      ['Abarrotes', ['álamo', 'Nuez', 'Ñoquis']],
      ['Bebidas', ['Agua']],
      ['General', ['Zanahoria']],
    ]);
  });

  test.each([
    [0, '0 productos'],
    [1, '1 producto'],
    [2, '2 productos'],
  ])('%i → %s', (n, text) => {
    expect(productCountText(n)).toBe(text);
  });
});

// An 8 × 8 red JPEG.
const TINY_JPEG =
  'data:image/jpeg;base64,' +
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8Q' +
  'EBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ' +
  'EBAQEBAQEBD/wAARCAAIAAgDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAACP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAV' +
  'AQEBAAAAAAAAAAAAAAAAAAAHCf/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ADoDFU3/2Q==';

test('PDF catalogue: every photo lies whole inside its page, however many rows the pages take', () => {
  const products = Array.from({ length: 40 }, (_, i) =>
    product(`Producto ${String(i).padStart(2, '0')}`, i < 25 ? 'abc' : 'beb', 10 + i, TINY_JPEG),
  );
  const { layout, photos } = catalogueLayout(products, categories, 'Tienda');
  const writer = new CataloguePdfWriter(layout);
  writer.add(photos.map(() => ({ data: TINY_JPEG, ratio: 1 })));
  const pdf = new TextDecoder('latin1').decode(writer.finish());
  // Each photo is drawn as "w 0 0 h x y cm /Im Do" in points from the page's foot (A4: 595.28 × 841.89).
  const drawn = /([\d.]+) 0 0 ([\d.]+) ([\d.]+) ([\d.]+) cm\s*\/\S+ Do/g;
  const placed = [...pdf.matchAll(drawn)].map((m) => m.slice(1).map(Number));
  expect(placed).toHaveLength(40);
  expect(pdf.match(/\/Type \/Page\b/g)!.length).toBeGreaterThan(1);
  for (const [, height, , bottom] of placed) {
    // Within the page's margins (about 10 mm), not hanging over its foot.
    expect(bottom).toBeGreaterThan(28);
    expect(bottom + height).toBeLessThan(841.89 - 28);
  }
});
