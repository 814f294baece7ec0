-- Schemas and tables of the simulated deskora controller database (the parts Harbix uses,
-- with a few neighbouring columns a real installation has). Loaded by scripts/lab up.
DROP DATABASE IF EXISTS orvo;
DROP DATABASE IF EXISTS nova;
DROP DATABASE IF EXISTS cinder;
DROP DATABASE IF EXISTS neutron;
DROP DATABASE IF EXISTS brann_console;
DROP DATABASE IF EXISTS vemu;
CREATE DATABASE orvo CHARACTER SET utf8mb4;
CREATE DATABASE nova CHARACTER SET utf8mb4;
CREATE DATABASE cinder CHARACTER SET utf8mb4;
CREATE DATABASE neutron CHARACTER SET utf8mb4;
CREATE DATABASE brann_console CHARACTER SET utf8mb4;
CREATE DATABASE vemu CHARACTER SET utf8mb4;

CREATE TABLE orvo.nodes (
  id INT AUTO_INCREMENT PRIMARY KEY,
  uuid VARCHAR(36) NOT NULL,
  name VARCHAR(255) NOT NULL,
  hostname VARCHAR(255) NOT NULL,
  ip VARCHAR(64) NOT NULL,
  role VARCHAR(32) NOT NULL,
  status VARCHAR(32) NOT NULL DEFAULT 'active',
  created_at DATETIME NOT NULL DEFAULT '2026-09-01 09:00:00',
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE orvo.storage (
  id INT AUTO_INCREMENT PRIMARY KEY,
  uuid VARCHAR(36) NOT NULL,
  name VARCHAR(255) NOT NULL,
  mount_point VARCHAR(255) NOT NULL,
  resource_pool_uuid VARCHAR(36),
  device_type VARCHAR(32) NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);

CREATE TABLE nova.instances (
  id INT AUTO_INCREMENT PRIMARY KEY,
  uuid VARCHAR(36) NOT NULL UNIQUE,
  display_name VARCHAR(255),
  host VARCHAR(255),
  vm_state VARCHAR(255),
  created_at DATETIME,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE nova.block_device_mapping (
  id INT AUTO_INCREMENT PRIMARY KEY,
  instance_uuid VARCHAR(36) NOT NULL,
  volume_id VARCHAR(36),
  image_id VARCHAR(36),
  boot_index INT,
  source_type VARCHAR(255),
  deleted INT NOT NULL DEFAULT 0
);

CREATE TABLE cinder.image_volume_cache_entries (
  id INT AUTO_INCREMENT PRIMARY KEY,
  host VARCHAR(255) NOT NULL,
  cluster_name VARCHAR(255),
  image_id VARCHAR(36) NOT NULL,
  image_updated_at DATETIME,
  volume_id VARCHAR(36) NOT NULL,
  size INT NOT NULL,
  last_used DATETIME
);

CREATE TABLE neutron.subnets (
  id VARCHAR(36) PRIMARY KEY,
  project_id VARCHAR(255),
  name VARCHAR(255),
  network_id VARCHAR(36) NOT NULL,
  ip_version INT NOT NULL,
  cidr VARCHAR(64) NOT NULL,
  gateway_ip VARCHAR(64)
);

CREATE TABLE brann_console.user_edu (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(64) NOT NULL,
  real_name VARCHAR(64),
  password VARCHAR(64) NOT NULL,
  role INT NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.instance_extra (
  id INT AUTO_INCREMENT PRIMARY KEY,
  instance_id VARCHAR(36) NOT NULL,
  user_id INT,
  image_id INT,
  mode_id INT,
  graphic_type VARCHAR(16),
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.images (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL,
  type_code INT NOT NULL,
  product_type VARCHAR(32),
  status VARCHAR(32) NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.mode (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL,
  product_type VARCHAR(32),
  pool_id INT,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.pool (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.subnets (
  id INT AUTO_INCREMENT PRIMARY KEY,
  uuid VARCHAR(36) NOT NULL,
  name VARCHAR(255) NOT NULL,
  cidr VARCHAR(64) NOT NULL,
  netmask VARCHAR(64) NOT NULL,
  gateway VARCHAR(64),
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.host_extra (
  id INT AUTO_INCREMENT PRIMARY KEY,
  ip VARCHAR(64) NOT NULL,
  hostname VARCHAR(255) NOT NULL,
  host VARCHAR(255) NOT NULL,
  glusterfs_pool_id INT,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.glusterfs_storage_device (
  id INT AUTO_INCREMENT PRIMARY KEY,
  node_id INT NOT NULL,
  cache_id INT,
  name VARCHAR(255) NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);
CREATE TABLE brann_console.glusterfs_cache_device (
  id INT AUTO_INCREMENT PRIMARY KEY,
  node_id INT,
  name VARCHAR(255) NOT NULL
);
CREATE TABLE brann_console.resource_pools (
  id INT AUTO_INCREMENT PRIMARY KEY,
  uuid VARCHAR(36) NOT NULL,
  name VARCHAR(255) NOT NULL
);
CREATE TABLE brann_console.glusterfs_pools (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL
);
CREATE TABLE brann_console.task_scheduledtask (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL,
  status VARCHAR(32),
  created_at DATETIME NOT NULL
);

CREATE TABLE vemu.vemu_user (
  id INT AUTO_INCREMENT PRIMARY KEY,
  account VARCHAR(64) NOT NULL,
  password VARCHAR(64) NOT NULL,
  deleted INT NOT NULL DEFAULT 0
);
