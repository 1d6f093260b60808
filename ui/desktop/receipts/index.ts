// Receipts of a sale: printed (ticket or A4) and saved as an 80 mm PDF.

import { saveFile } from '../../core';
import { printHtml } from './printHtml';
import { fitRollPaper, receiptHtml, receiptPaper } from './receiptHtml';
import { receiptPdfBytes } from './receiptPdf';
import { sampleSale } from './sampleSale';
import type { ReceiptSale, ReceiptSettings } from './receiptTypes';

export type { ReceiptItem, ReceiptSale, ReceiptSettings } from './receiptTypes';
export { fitRollPaper, receiptHtml, receiptPaper, type PrintPaper } from './receiptHtml';
export { receiptPdf, receiptPdfBytes, pdfPageHeight } from './receiptPdf';
export { printHtml } from './printHtml';
export { sampleSale } from './sampleSale';

/** Opens the print dialog for the sale's receipt in the layout of the settings. */
export function printReceipt(sale: ReceiptSale, settings: ReceiptSettings): void {
  printHtml(receiptHtml(sale, settings), { prepare: fitRollPaper, paper: receiptPaper });
}

/** Prints the sample sale, so the shop can try its printer and layout. */
export function printTestReceipt(settings: ReceiptSettings): void {
  printReceipt(sampleSale(), settings);
}

/** Saves the PDF receipt as "{number}.pdf": the saved path, or "" when cancelled. */
export function saveReceiptPdf(sale: ReceiptSale, settings: ReceiptSettings) {
  return saveFile(receiptPdfBytes(sale, settings), `${sale.number}.pdf`, 'pdf');
}
