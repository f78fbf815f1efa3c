// The product's web domain, shown on the sign-in view.
export const WEB_DOMAIN: string = import.meta.env.VITE_WEB_DOMAIN ?? 'vandrel.app';
