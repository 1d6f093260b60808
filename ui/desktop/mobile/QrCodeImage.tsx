import { useEffect, useState } from 'react';
import QRCode from 'qrcode';

/** A QR Code of the text, black on white, drawn as an image of the given size. */
export function QrCodeImage({ text, size, level, label }: { text: string; size: number; level: 'L' | 'M'; label: string }) {
  const [source, setSource] = useState<{ text: string; url: string } | null>(null);

  useEffect(() => {
    let current = true;
    QRCode.toDataURL(text, { errorCorrectionLevel: level, margin: 0, width: size * 2, color: { dark: '#000000', light: '#ffffff' } })
      .then((url) => {
        if (current) setSource({ text, url });
      })
      .catch(() => {
        if (current) setSource(null);
      });
    return () => {
      current = false;
    };
  }, [text, size, level]);

  return (
    <div className="mk-qr-frame" style={{ width: size + 24, height: size + 24 }}>
      {source && source.text === text ? (
        <img src={source.url} width={size} height={size} alt={label} data-qr-text={text} />
      ) : (
        <span style={{ width: size, height: size }} />
      )}
    </div>
  );
}
