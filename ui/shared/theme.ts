/** Colours of the interface, as hexadecimal RGB. theme.css holds the same values as CSS variables. */
export const colors = {
  canvas: '#BFD6CC',
  surface: '#FFFFFF',
  field: '#F4F5F4',
  ink: '#0B0D0C',
  inkSoft: '#1C1F1E',
  muted: '#8B918E',
  faint: '#AEB4B1',
  hairline: '#EEF0EE',
  hairlineSoft: '#F4F5F4',
  positive: '#1F7A4D',
  negative: '#B42318',
  warning: '#B7791F',
  accent: '#F1D68B',
} as const;

export type ColorName = keyof typeof colors;

export const fontStack = "Inter, 'Segoe UI Variable Text', 'Segoe UI', system-ui, sans-serif";

/** Stroke of the line drawing behind the application panel. */
export const drawingStroke = '#D3E4DD';
