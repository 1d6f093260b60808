/** The six pages of the guided tour, one per feature area. */
export interface TourPoint {
  title: string;
  text: string;
}

export interface TourPage {
  category: string;
  title: string;
  subtitle: string;
  points: readonly [TourPoint, TourPoint, TourPoint];
  tip: string;
}

export const tourPages: readonly TourPage[] = [
  {
    category: 'Productos y Fotos',
    title: 'Registro de Productos, Fotos y Precios',
    subtitle: 'Administra tu catálogo con fotos de alta calidad, precios y categorías.',
    points: [
      {
        title: 'Carga de Fotografías Comprimidas',
        text: 'Al crear o editar productos, puedes subir fotos desde tu computadora. El sistema las optimiza automáticamente para no ralentizar tu equipo.',
      },
      {
        title: 'Categorías, Costos y Precios de Venta',
        text: 'Define el precio de venta y costo de compra para calcular márgenes de ganancia exactos, asociando cada producto a su categoría.',
      },
      {
        title: 'Control de Stock y Alertas de Mínimos',
        text: 'Establece alertas automáticas para que el sistema te avise cuando te queden pocas unidades de mercadería.',
      },
    ],
    tip: '📦 Tu catálogo cuenta con capacidad ilimitada de productos con fotos de alta definición.',
  },
  {
    category: 'Escaneo de Códigos',
    title: 'Escaneo con Cámara Web y Lector USB',
    subtitle: 'Captura códigos de barras al instante con cualquier dispositivo.',
    points: [
      {
        title: 'Lector de Código de Barras con Cámara',
        text: 'Al registrar un producto o cobrar en el POS, presiona «Escanear con cámara» para leer el código de barras usando la cámara web.',
      },
      {
        title: 'Pistolas Lectoras Físicas (USB / Bluetooth)',
        text: 'Conecta cualquier lector láser o inalámbrico: el sistema lo reconoce de inmediato sin necesidad de instalar controladores adicionales.',
      },
      {
        title: 'Búsqueda Instantánea en Caja',
        text: 'Encuentra cualquier artículo en milisegundos buscando por nombre, categoría o disparando el lector de código de barras.',
      },
    ],
    tip: '⚡ En Configuración puedes seleccionar qué cámara utilizar y probar su respuesta en vivo.',
  },
  {
    category: 'Control Móvil Wi-Fi',
    title: 'Terminal Móvil en Smartphone por Wi-Fi',
    subtitle: 'Convierte cualquier teléfono celular en un punto de venta portátil o lector.',
    points: [
      {
        title: 'Conexión con Código QR Local',
        text: 'Presiona el botón verde de QR en la barra lateral y escanea con la cámara del celular. ¡No requiere instalar apps de la Play Store!',
      },
      {
        title: 'Cobro y Búsqueda desde el Celular',
        text: 'Los vendedores o camareros pueden cobrar o consultar existencias desde el celular mientras caminan por la tienda o almacén.',
      },
      {
        title: 'Sincronización Inmediata en Red',
        text: 'Todo lo que se venda desde el teléfono descuenta el stock de la computadora principal en tiempo real sin cables.',
      },
    ],
    tip: '📱 Tu servidor Wi-Fi permite conectar terminales móviles simultáneos en tu red local.',
  },
  {
    category: 'Punto de Venta',
    title: 'Punto de Venta Rápido (POS) y Carrito',
    subtitle: 'Cobra en mostrador con velocidad, descuentos y múltiples métodos de pago.',
    points: [
      {
        title: 'Cobros Rápidos y Descuentos',
        text: 'Agrega ítems con un clic, define descuentos al instante y visualiza el total a cobrar de forma transparente.',
      },
      {
        title: 'Métodos de Pago Flexibles',
        text: 'Registra pagos en Efectivo, QR Simple digital o Transferencia bancaria según la preferencia del cliente.',
      },
      {
        title: 'Emisión de Tickets (Térmico 80/58mm y A4)',
        text: 'Imprime comprobantes térmicos o facturas en hoja carta/A4 compatibles con cualquier impresora conectada a Windows.',
      },
    ],
    tip: '🧾 Los comprobantes se emiten de forma limpia y profesional con los datos de tu empresa.',
  },
  {
    category: 'Control de Caja',
    title: 'Turnos de Caja y Arqueo Blindado',
    subtitle: 'Control estricto de dinero al inicio y al final de cada turno comercial.',
    points: [
      {
        title: 'Apertura de Turno con Monto Inicial',
        text: 'Antes de vender, el cajero declara el cambio inicial en gaveta para asegurar el arqueo correcto.',
      },
      {
        title: 'Cierre y Comparativa Automática',
        text: 'Al cerrar el turno, el sistema compara el efectivo contado contra las ventas reales y calcula descuadres.',
      },
      {
        title: 'Múltiples Usuarios y Roles',
        text: 'Asigna permisos diferenciados para administradores y cajeros protegiendo el acceso a configuraciones críticas.',
      },
    ],
    tip: '🔒 Cada sesión de caja queda registrada de forma irreversible para auditoría interna.',
  },
  {
    category: 'Inventario y Catálogo',
    title: 'Control de Inventario y Catálogo WhatsApp',
    subtitle: 'Trazabilidad total de cada artículo que entra o sale de tu negocio.',
    points: [
      {
        title: 'Entradas por Compra y Mermas',
        text: 'Suma mercadería recibida de proveedores y registra mermas o productos dañados con notas explicativas.',
      },
      {
        title: 'Catálogo Rápido para WhatsApp',
        text: 'Genera listas de precios limpias y compártelas directamente con tus clientes por WhatsApp con un solo clic.',
      },
      {
        title: 'Historial Detallado de Ventas',
        text: 'Consulta cada venta efectuada, reimprime comprobantes y analiza las ganancias generadas.',
      },
    ],
    tip: '🔍 Todos los movimientos quedan registrados con fecha, hora exacta y usuario responsable.',
  },
];
