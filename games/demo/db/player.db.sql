-- Accounts, players and what they carry. Keys of account, player and
-- player_properties are given by the database (a null key on insert); the
-- server gives inventory and inventory_properties keys itself.
CREATE TABLE account (
  key INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  password TEXT
);
CREATE TABLE player (
  key INTEGER PRIMARY KEY,
  account_key INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  status INTEGER NOT NULL DEFAULT 0,
  datetime TEXT,
  map INTEGER NOT NULL DEFAULT -1,
  posx INTEGER NOT NULL DEFAULT -1,
  posy INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE player_properties (
  key INTEGER PRIMARY KEY,
  property_id INTEGER NOT NULL,
  value_type INTEGER NOT NULL,
  value TEXT,
  player_key INTEGER NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE inventory (
  key INTEGER PRIMARY KEY,
  player_key INTEGER NOT NULL,
  inventory_id INTEGER NOT NULL
);
CREATE TABLE inventory_properties (
  key INTEGER PRIMARY KEY,
  inventory_key INTEGER NOT NULL,
  property_id INTEGER NOT NULL,
  value_type INTEGER NOT NULL,
  value TEXT
);
CREATE TABLE restricted_names (name TEXT NOT NULL);

CREATE INDEX player_by_name ON player (name);
CREATE INDEX player_properties_by_player ON player_properties (player_key);
CREATE INDEX inventory_by_player ON inventory (player_key);
CREATE INDEX inventory_properties_by_item ON inventory_properties (inventory_key);

INSERT INTO restricted_names (name) VALUES ('admin%'), ('%moderator%'), ('server');
