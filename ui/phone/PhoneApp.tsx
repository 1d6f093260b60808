/**
 * The interface phones get from the server for phones. Until its screens
 * exist it says so plainly, so a phone that opens the address is not left
 * with a blank page.
 */
export function PhoneApp() {
  return (
    <main style={{ minHeight: '100%', display: 'grid', placeItems: 'center', padding: 24, textAlign: 'center', background: '#fff' }}>
      <div>
        <h1 style={{ fontSize: 20, margin: '0 0 8px' }}>Merkabo VIZ Rari</h1>
        <p style={{ margin: 0, color: '#8B918E' }}>La interfaz para teléfonos todavía no está disponible.</p>
      </div>
    </main>
  );
}
