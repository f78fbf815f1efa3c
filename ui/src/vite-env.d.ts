/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_WEB_DOMAIN?: string;
}
